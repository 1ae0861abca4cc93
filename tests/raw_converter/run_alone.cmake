# The window tests that do not yet hold beside other tests run alone, as all
# of them once did; ctest reads this after the tests it discovered. Each is a
# fault to mend (in the program or the test), not a place to keep tests.
set_tests_properties(
  # A second box counted where one is expected, beside three other tests.
  StripWindowTest.AFolderMovedAwayAndBackWhileTheProgramLooksIsSaidOnlyWhereItRests
  PROPERTIES RUN_SERIAL TRUE)
