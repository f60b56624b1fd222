# Version and message-table resources of our program files. qxrc writes the
# resource blob at build time and the target carries it in its ".qxres" ELF
# section, which platform/resources reads back from the file.
#
#   qx_add_resources(<target> VERSION <file-version>
#     [PRODUCT_VERSION <version>]            default: the file version
#     [TRANSLATION <language> <code-page>]   four hex digits each; default 0409 04E4
#     [STRINGS <Name>=<Text>...]             more version strings, or replacements
#                                            of the defaults below
#     [MESSAGES <table-id> <language> <event-id> <text>...])
#
# Default strings: CompanyName "Vestrand", ProductName "Thumbwell",
# LegalCopyright, FileDescription and InternalName (the target's name),
# OriginalFilename (the target's file name). Texts are plain CMake strings, so
# "%1\r\n" ends in CR LF; being list elements, they cannot hold ";".
#
#   qx_add_resource_blob(<target> ARGS <qxrc arguments>...)
#
# embeds whatever qxrc makes of the arguments (syntax in
# platform/resources/rc_arguments.h), for resources the first form does not
# describe.
#
# Either is called once per target, in the directory that defines it; the
# target is an executable or a shared library.

function(qx_add_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "VERSION;PRODUCT_VERSION" "TRANSLATION;STRINGS;MESSAGES")
  if(R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qx_add_resources(${target}): unknown arguments \"${R_UNPARSED_ARGUMENTS}\"")
  endif()
  if("${R_VERSION}" STREQUAL "")
    message(FATAL_ERROR "qx_add_resources(${target}): VERSION is required")
  endif()
  if(NOT DEFINED R_PRODUCT_VERSION)
    set(R_PRODUCT_VERSION "${R_VERSION}")
  endif()
  if(NOT DEFINED R_TRANSLATION)
    set(R_TRANSLATION 0409 04E4)
  endif()
  list(LENGTH R_TRANSLATION translation_length)
  if(NOT translation_length EQUAL 2)
    message(FATAL_ERROR "qx_add_resources(${target}): TRANSLATION takes a language and a code page")
  endif()

  set(strings
    "CompanyName=Vestrand"
    "ProductName=Thumbwell"
    "LegalCopyright=Copyright (C) Vestrand"
    "FileDescription=${target}"
    "InternalName=${target}"
    "OriginalFilename=$<TARGET_FILE_NAME:${target}>"
    "FileVersion=${R_VERSION}"
    "ProductVersion=${R_PRODUCT_VERSION}")
  foreach(entry IN LISTS R_STRINGS)
    if(NOT entry MATCHES "^([A-Za-z][A-Za-z0-9]*)=")
      message(FATAL_ERROR "qx_add_resources(${target}): STRINGS entry \"${entry}\" is not Name=Text")
    endif()
    list(FILTER strings EXCLUDE REGEX "^${CMAKE_MATCH_1}=")
    list(APPEND strings "${entry}")
  endforeach()

  set(args --translation ${R_TRANSLATION})
  foreach(entry IN LISTS strings)
    _qx_rc_escape(entry "${entry}")
    list(APPEND args --string "${entry}")
  endforeach()

  list(LENGTH R_MESSAGES message_values)
  math(EXPR incomplete "${message_values} % 4")
  if(incomplete)
    message(FATAL_ERROR "qx_add_resources(${target}): MESSAGES takes groups of "
                        "table id, language, event id and text")
  endif()
  while(message_values GREATER 0)
    list(POP_FRONT R_MESSAGES table language event text)
    math(EXPR message_values "${message_values} - 4")
    _qx_rc_escape(text "${text}")
    list(APPEND args --message-table ${table} ${language} --message "${event}=${text}")
  endwhile()

  _qx_embed_resources(${target} args)
endfunction()

function(qx_add_resource_blob target)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "" "ARGS")
  if(R_UNPARSED_ARGUMENTS OR NOT R_ARGS)
    message(FATAL_ERROR "qx_add_resource_blob(${target}): expected ARGS <qxrc arguments>...")
  endif()
  _qx_embed_resources(${target} R_ARGS)
endfunction()

# Control characters would not survive the build tool's command line.
function(_qx_rc_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The blob goes in through an assembler .incbin in a generated C source, so
# the linker places it and no post-link step can be forgotten or run twice.
function(_qx_embed_resources target args_var)
  get_target_property(type ${target} TYPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(embedded ${target} QX_RESOURCES_EMBEDDED)
  if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "${target}: resources go into executables and shared libraries only")
  endif()
  if(NOT source_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "${target}: add its resources in the directory that defines it")
  endif()
  if(embedded)
    message(FATAL_ERROR "${target}: resources added twice")
  endif()
  set_target_properties(${target} PROPERTIES QX_RESOURCES_EMBEDDED TRUE)

  set(blob "${CMAKE_CURRENT_BINARY_DIR}/${target}.qxres")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_qxres.c")
  if(blob MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${target}: the build path must not contain quotes or backslashes: ${blob}")
  endif()
  add_custom_command(
    OUTPUT "${blob}"
    COMMAND qxrc -o "${blob}" ${${args_var}}
    DEPENDS qxrc
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [=[
/* Generated by qx_add_resources: the resources of @target@. */
__asm__(".pushsection .qxres, \"a\", %progbits\n"
        ".incbin \"@blob@\"\n"
        ".popsection\n");
]=])
  target_sources(${target} PRIVATE "${source}")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${blob}")
endfunction()
