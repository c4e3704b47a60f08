# Every Windows program runs in the UTF-8 code page (its manifest's
# activeCodePage, Windows 10 1903 and later): the C runtime then hands over
# the words of the command line as they were given. In the system's ANSI
# code page a name outside it arrives changed, by best fit ("Xą.ANS" as
# "Xa.ANS", another file) or as "?", and could not be named to any program.
enable_language(RC)
set(KARVEN_CODE_PAGE_RESOURCE ${CMAKE_CURRENT_LIST_DIR}/windows/utf8_code_page.rc)
set_property(SOURCE ${KARVEN_CODE_PAGE_RESOURCE} APPEND PROPERTY OBJECT_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/windows/utf8_code_page.manifest)

function(karven_apply_code_page folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${KARVEN_CODE_PAGE_RESOURCE})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS folders)
    karven_apply_code_page(${subfolder})
  endforeach()
endfunction()
