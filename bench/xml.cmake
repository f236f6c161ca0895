find_package(LibXml2 REQUIRED)
vexa_bench(bench_xml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XmlBench.cpp
  DEPS vexa_records vexa_serialization
  LIBS LibXml2::LibXml2)
