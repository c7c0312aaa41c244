# Labels the tests of one suite once ctest has discovered them (see
# tests/CMakeLists.txt). Given: tests (their names), labels (the suite's),
# slow and system (regular expressions, empty for none).
foreach(test IN LISTS tests)
  set(test_labels ${labels})
  if(system AND test MATCHES "${system}")
    list(APPEND test_labels system)
  endif()
  if(slow AND test MATCHES "${slow}")
    list(APPEND test_labels slow)
    # Started first, so that a long test does not begin last and run alone.
    set_tests_properties("${test}" PROPERTIES COST 1000)
  endif()
  set_tests_properties("${test}" PROPERTIES LABELS "${test_labels}")
endforeach()
