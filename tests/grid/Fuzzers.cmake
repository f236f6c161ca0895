# Bounded fuzz runs of the grid layouts a language pack may replace, from
# the shipped layouts: the column tree and its bindings (no Qt; their
# sources built into the fuzzer with its instrumentation), and the grid
# control painting them. Qt keeps caches for the process that a leak check
# per input would take for leaks: leaks are checked at the run's end,
# outside Qt's own frames (tests/resources/lsan-qt-fuzz.supp).
if(NOT VEXA_FUZZ_ENABLED)
  return()
endif()

# The shipped layouts are under 5 KiB; resource files may be larger, but a
# few times the largest layout holds any structure worth mutating.
vexa_fuzzer(grid_layout_fuzzer LABELS grid SECONDS 20
  SOURCES GridLayoutFuzzer.cpp ${PROJECT_SOURCE_DIR}/grid/GridColumns.cpp ${PROJECT_SOURCE_DIR}/grid/ColumnBindings.cpp
  DEPS vexa_records vexa_serialization
  ARGS -max_len=32768)
file(GLOB layout_seeds ${PROJECT_SOURCE_DIR}/resources/layouts/*.xml)
file(COPY ${layout_seeds} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/grid_layout_fuzzer.corpus)

vexa_fuzzer(grid_view_fuzzer LABELS grid SECONDS 20
  SOURCES GridViewFuzzer.cpp
  DEPS vexa_grid
  LIBS Qt6::Widgets
  ARGS -detect_leaks=0 -max_len=32768)
set_tests_properties(grid_view_fuzzer PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/resources/lsan-qt-fuzz.supp")
file(COPY ${layout_seeds} DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/grid_view_fuzzer.corpus)
