# cmake -DSOURCE=page.1 -DOUTPUT=page.txt -P text_page.cmake
# The page as plain ASCII text (no overstriking for bold or underline), with
# CR LF line ends.
get_filename_component(output_folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_folder})
execute_process(COMMAND groff -man -Tascii -P-cbou -ww ${SOURCE} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
