# KARVEN.EXE's settings block at file offset 28579 of the PE file. PE section
# names are cut at 8 characters, hence ".karvset". The section comes first,
# at the first section address, whose file offset is the headers' size
# rounded to the file alignment (0x200): SIZEOF_HEADERS grows with debug
# sections, so the padding is worked out by ld, not here. SUBALIGN(1): COFF
# gives the block's input section 4-byte alignment.
function(karven_pe_settings_script output result)
  execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE verbose COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  set(text_start ".text  __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :")
  string(FIND "${script}" "${text_start}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${CMAKE_LINKER}'s default script has no .text section where KARVEN's block goes before it")
  endif()
  string(REPLACE "${text_start}" "\
.karvset __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) : SUBALIGN(1)
  {
    . += 28579 - ALIGN(SIZEOF_HEADERS, 0x200);
    karven_settings_start = .;
    KEEP(*(.karven_settings))
    karven_settings_end = .;
  }
  ASSERT(karven_settings_end - karven_settings_start == 608, \"settings block is not 608 bytes long\")
  .text ALIGN(__section_alignment__) :" script "${script}")
  # Rewritten only when it changed, so that a configure alone relinks nothing.
  file(WRITE ${output}.new "${script}")
  configure_file(${output}.new ${output} COPYONLY)
  set(${result} ${output} PARENT_SCOPE)
endfunction()
