# What the filter and the backend read from outside: the raster stream, the
# job's options with the queue's PPD, and the receipts on the backend's
# input. Bounded fuzz runs (seeds copied into each corpus) and the tests of
# the bounds they found.

# Stands in for libVexuUni.so, so that the host runs without a daemon.
# Not instrumented for coverage, so that the test programs load it too.
add_library(vexa_stub_render_plugin MODULE StubRenderPlugin.cpp)
target_include_directories(vexa_stub_render_plugin PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
_vexa_apply(vexa_stub_render_plugin "${VEXA_MAIN_SAN}")

vexa_test(tools_raster_bound_tests LABELS tools
  SOURCES RasterLineBoundTest.cpp
  DEPS vexa_rastertovexa)
target_compile_definitions(tools_raster_bound_tests PRIVATE VEXA_STUB_PLUGIN="$<TARGET_FILE:vexa_stub_render_plugin>")
add_dependencies(tools_raster_bound_tests vexa_stub_render_plugin)

if(NOT VEXA_FUZZ_ENABLED)
  return()
endif()

# -close_fd_mask=2: the host's "ERROR:" line per refused input is the
# spooler's log, not the fuzzer's. The stream has no bound of its own;
# 16 KiB holds several small pages.
vexa_fuzzer(tools_raster_job_fuzzer LABELS tools SECONDS 20
  SOURCES RasterJobFuzzer.cpp
  DEPS vexa_rastertovexa
  ARGS -close_fd_mask=2 -max_len=16384)
target_compile_definitions(tools_raster_job_fuzzer PRIVATE VEXA_STUB_PLUGIN="$<TARGET_FILE:vexa_stub_render_plugin>")
add_dependencies(tools_raster_job_fuzzer vexa_stub_render_plugin)

vexa_fuzzer(tools_job_devmode_fuzzer LABELS tools SECONDS 15
  SOURCES JobDevmodeFuzzer.cpp
  DEPS vexa_rastertovexa
  ARGS -max_len=8192)

# The backend reads at most kMaxReceiptBytes; a little more reaches the bound.
vexa_fuzzer(tools_receipt_fuzzer LABELS tools SECONDS 10
  SOURCES ReceiptFuzzer.cpp
  DEPS vexa_rastertovexa
  ARGS -max_len=33000)

# Receipts of exactly kMaxReceiptBytes (1712 done and 10 no-daemon lines),
# and one byte more, so that the run starts at the bound.
string(REPEAT "vexa-receipt: done\n" 1712 done)
string(REPEAT "vexa-receipt: no-daemon\n" 10 held)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tools_receipt_fuzzer.corpus/at-bound "${done}${held}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tools_receipt_fuzzer.corpus/over-bound "${done}${held}\n")

foreach(pair raster=tools_raster_job_fuzzer options=tools_job_devmode_fuzzer receipts=tools_receipt_fuzzer)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 seeds)
  list(GET pair 1 name)
  file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${seeds}/ DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
endforeach()
