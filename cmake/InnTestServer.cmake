# The tests' INN news server as a CTest fixture: inn_server_start brings up
# a private instance before the first test that needs
# it, inn_server_stop ends it after the last. Each build tree has its own
# instance on its own port, so a plain and a sanitizer build can test at
# the same time.
set(KELVO_INN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/inn-test-server.sh)
# innd runs as the news user, which may not be able to enter the build tree
# (a clone under /root, say); /tmp it can always reach. One folder per build
# tree, named by a hash of its path.
string(MD5 build_tree_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${build_tree_hash}" 0 12 build_tree_hash)
set(KELVO_INN_DIR /tmp/kelvo-inn-${build_tree_hash})

add_test(NAME inn_server_start COMMAND ${KELVO_INN_SCRIPT} start ${KELVO_INN_DIR})
set_tests_properties(inn_server_start PROPERTIES FIXTURES_SETUP inn TIMEOUT 120)
add_test(NAME inn_server_stop COMMAND ${KELVO_INN_SCRIPT} stop ${KELVO_INN_DIR})
set_tests_properties(inn_server_stop PROPERTIES FIXTURES_CLEANUP inn TIMEOUT 120)

# Registers the GoogleTest cases of `target` as tests that run against the
# instance; they find it through KELVO_INN_DIR (see tests/support/inn_server.h).
#   kelvo_add_inn_tests(target [RESOURCE_LOCK name] [TEST_PREFIX prefix]
#                       [SET_ENVIRONMENT var=value] [PROPERTIES prop value...])
# RESOURCE_LOCK serializes tests that must have the server to themselves
# (for example ones that count every group the server lists). TEST_PREFIX
# and SET_ENVIRONMENT register the cases once more, under names of their
# own, for a run with one more variable set.
function(kelvo_add_inn_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE_LOCK;TEST_PREFIX;SET_ENVIRONMENT" "PROPERTIES")
  set(properties FIXTURES_REQUIRED inn ENVIRONMENT KELVO_INN_DIR=${KELVO_INN_DIR})
  if(arg_SET_ENVIRONMENT)
    # A second variable as a modification of its own: gtest_discover_tests
    # would split a list of two into separate properties.
    string(REPLACE "=" "=set:" modification "${arg_SET_ENVIRONMENT}")
    list(APPEND properties ENVIRONMENT_MODIFICATION ${modification})
  endif()
  if(arg_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" PROPERTIES ${properties}
                       ${arg_PROPERTIES})
endfunction()
