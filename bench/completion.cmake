vexa_bench(bench_completion_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CompletionEngineBench.cpp
  DEPS vexa_net)
