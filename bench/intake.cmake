find_package(PNG REQUIRED)
vexa_bench(bench_intake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IntakeBench.cpp
  DEPS vexa_intake
  LIBS PNG::PNG)
