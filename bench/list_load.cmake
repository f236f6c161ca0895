find_package(Qt6 REQUIRED COMPONENTS Widgets)
vexa_bench(bench_list_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ListLoadBench.cpp
  DEPS vexa_session vexa_server_engine vexa_grid
  LIBS Qt6::Widgets)
target_compile_definitions(bench_list_load PRIVATE VEXA_LAYOUT_DIR="${PROJECT_SOURCE_DIR}/resources/layouts"
                                                   VEXA_FIXTURE="${PROJECT_SOURCE_DIR}/tools/server/fixture.xml")
