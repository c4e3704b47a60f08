# cmake -DSOURCE=page.1 -DOUTPUT=page.1.gz -P compress_page.cmake
# gzip -n: no name or time inside, so the same page gives the same bytes.
get_filename_component(output_folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_folder})
execute_process(COMMAND gzip -9 -n -c ${SOURCE} OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
