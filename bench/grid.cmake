find_package(Qt6 REQUIRED COMPONENTS Widgets)
function(vexa_grid_bench name source)
  vexa_bench(${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source}
    DEPS vexa_grid
    LIBS Qt6::Widgets)
  target_compile_definitions(${name} PRIVATE VEXA_LAYOUT_DIR="${PROJECT_SOURCE_DIR}/resources/layouts")
endfunction()
vexa_grid_bench(bench_grid_scale GridScaleBench.cpp)
vexa_grid_bench(bench_grid_paint GridPaintBench.cpp)
