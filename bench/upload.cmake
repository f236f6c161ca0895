vexa_bench(bench_upload
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UploadBench.cpp
  DEPS vexa_server_engine vexa_protocol)
