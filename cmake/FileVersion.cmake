# Version information for our executables. TFileVersionInfo (src/common/FileVersionInfo.h) reads
# it from the ELF section ".fileversion", which holds a version block laid out like a Windows
# version resource: the fixed version numbers, one string table and the translation list.
#
# updater_stamp_version(<target> VERSION <a.b.c.d>
#                       [PRODUCT_VERSION <a.b.c.d>]
#                       [TRANSLATION <llllcccc>]
#                       [STRINGS <key> <value> [<key> <value>...]])
#
#   VERSION          file version, one to four numbers 0..65535 (missing ones are 0)
#   PRODUCT_VERSION  product version of the fixed information; defaults to VERSION
#   TRANSLATION      the string table's language and code page in hexadecimal, default 040904b0
#   STRINGS          key/value pairs of the string table ("ProductName" "Client Updater" ...);
#                    "FileVersion" and "ProductVersion" are filled from the versions unless given.
#                    Values are UTF-8 and may not contain ";" (a CMake list separator).
#
# Call it in the directory that defines <target>. At build time the tool updater_fileversion
# (tools/fileversion, built on first use) writes a C++ source holding the block as a byte array
# in section ".fileversion"; the source is compiled into the target, so the section is in the
# linked file and stays there through strip.

set(UPDATER_FILEVERSION_TOOL_SOURCE
    ${CMAKE_CURRENT_LIST_DIR}/../tools/fileversion/FileVersionStamp.cpp)
cmake_path(NORMAL_PATH UPDATER_FILEVERSION_TOOL_SOURCE)

function(updater_stamp_version target)
  cmake_parse_arguments(ARG "" "VERSION;PRODUCT_VERSION;TRANSLATION" "STRINGS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "updater_stamp_version: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "updater_stamp_version: ${target} is not a target")
  endif()
  set(version_pattern "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  if(NOT ARG_VERSION MATCHES "${version_pattern}")
    message(FATAL_ERROR "updater_stamp_version: VERSION must be a.b.c.d, not '${ARG_VERSION}'")
  endif()
  set(tool_arguments ${ARG_VERSION})
  if(DEFINED ARG_PRODUCT_VERSION)
    if(NOT ARG_PRODUCT_VERSION MATCHES "${version_pattern}")
      message(FATAL_ERROR "updater_stamp_version: PRODUCT_VERSION must be a.b.c.d")
    endif()
    list(APPEND tool_arguments --product-version ${ARG_PRODUCT_VERSION})
  endif()
  if(DEFINED ARG_TRANSLATION)
    if(NOT ARG_TRANSLATION MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "updater_stamp_version: TRANSLATION must be eight hexadecimal digits")
    endif()
    string(LENGTH "${ARG_TRANSLATION}" translation_length)
    if(NOT translation_length EQUAL 8)
      message(FATAL_ERROR "updater_stamp_version: TRANSLATION must be eight hexadecimal digits")
    endif()
    list(APPEND tool_arguments --translation ${ARG_TRANSLATION})
  endif()
  list(LENGTH ARG_STRINGS string_count)
  math(EXPR odd "${string_count} % 2")
  if(odd)
    message(FATAL_ERROR "updater_stamp_version: STRINGS takes key/value pairs")
  endif()
  if(string_count GREATER 0)
    math(EXPR last_key "${string_count} - 2")
    foreach(index RANGE 0 ${last_key} 2)
      math(EXPR value_index "${index} + 1")
      list(GET ARG_STRINGS ${index} key)
      list(GET ARG_STRINGS ${value_index} value)
      list(APPEND tool_arguments --string "${key}" "${value}")
    endforeach()
  endif()

  if(NOT TARGET updater_fileversion)
    add_executable(updater_fileversion ${UPDATER_FILEVERSION_TOOL_SOURCE})
    target_link_libraries(updater_fileversion PRIVATE cu_common)
    set_target_properties(updater_fileversion PROPERTIES AUTOMOC OFF)
  endif()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_fileversion.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND updater_fileversion ${output} ${tool_arguments}
    DEPENDS updater_fileversion
    COMMENT "Stamping ${target} with version ${ARG_VERSION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
