# Page capture through the filter host and the real plug-in, beside libpng.
find_package(PNG REQUIRED)
vexa_bench(capture_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp
  DEPS vexa_rastertovexa
  LIBS PNG::PNG cups)
target_compile_definitions(capture_bench PRIVATE
  VEXA_PLUGIN_FILE="$<TARGET_FILE:VexuUni>"
  VEXA_FILTER_FILE="$<TARGET_FILE:rastertovexa>"
  VEXA_BACKEND_FILE="$<TARGET_FILE:vexa>"
  VEXA_PPD_FILE="${PROJECT_SOURCE_DIR}/tools/rastertovexa/vexaprint.ppd"
  VEXA_DEMO_PDF="${PROJECT_SOURCE_DIR}/tools/demo/demo-document.pdf")
target_link_options(capture_bench PRIVATE -Wl,--dynamic-list=${VEXA_HOST_DYNLIST})
add_dependencies(capture_bench VexuUni rastertovexa vexa)
