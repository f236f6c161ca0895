find_package(Protobuf REQUIRED)
protobuf_generate_cpp(codec_proto_sources codec_proto_headers ${CMAKE_CURRENT_LIST_DIR}/codec_jobinfo.proto)
vexa_bench(bench_codec
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodecBench.cpp ${codec_proto_sources}
  DEPS vexa_records vexa_serialization
  LIBS protobuf::libprotobuf)
target_include_directories(bench_codec PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
