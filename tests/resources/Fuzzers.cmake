# A bounded fuzz run of the dialogs a language pack may replace, from the
# shipped ones. Qt keeps caches for the process that a leak check per input
# would take for leaks: leaks are checked at the run's end, outside Qt's
# own frames (lsan-qt-fuzz.supp).
if(NOT VEXA_FUZZ_ENABLED)
  return()
endif()

# The shipped dialogs are under 4 KiB.
vexa_fuzzer(resource_dialog_fuzzer LABELS resources SECONDS 20
  SOURCES DialogFuzzer.cpp
  DEPS vexa_resources
  LIBS Qt6::Widgets
  ARGS -detect_leaks=0 -max_len=16384)
set_tests_properties(resource_dialog_fuzzer PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/resources/lsan-qt-fuzz.supp")
file(GLOB dialog_seeds ${PROJECT_SOURCE_DIR}/resources/dialogs/*.ui)
file(COPY ${dialog_seeds} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/resource_dialog_fuzzer.corpus)
