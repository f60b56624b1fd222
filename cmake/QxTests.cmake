# qx_unit_test(NAME SOURCES... LIBS ...): a GoogleTest binary labelled "unit",
# so the sanitizer build can run exactly these.
function(qx_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qx_warnings GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()

# qx_uses_component(TARGET): a test or benchmark that loads the DICOM
# component (QXDICOM_LIBRARY) and may read pydicom's sample files
# (QXDICOM_SAMPLES); the component and its surrogate host are built first.
function(qx_uses_component target)
  target_compile_definitions(${target} PRIVATE
    QXDICOM_LIBRARY="$<TARGET_FILE:qxdicom>"
    QXDICOM_SAMPLES="/usr/lib/python3/dist-packages/pydicom/data/test_files")
  add_dependencies(${target} qxdicom qxsurrogate)
endfunction()
