# One page's PNG in row blocks on many cores, beside libpng alone.
vexa_bench(bench_page_encode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PageEncodeBench.cpp
  DEPS vexa_plugin)
target_compile_definitions(bench_page_encode PRIVATE
  VEXA_DEMO_PDF="${PROJECT_SOURCE_DIR}/tools/demo/demo-document.pdf")
