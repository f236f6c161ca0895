# Bounded fuzz runs of the update's inputs from the server: the version
# text of an offered update and the signed installer file.
if(NOT VEXA_FUZZ_ENABLED)
  return()
endif()

# A version is at most kMaxVersionLength UTF-16 units; twice that in bytes
# and room for ours reaches past the bound.
vexa_fuzzer(protocol_update_version_fuzzer LABELS protocol SECONDS 10
  SOURCES UpdateVersionFuzzer.cpp
  DEPS vexa_protocol
  ARGS -max_len=160)
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/version/ DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/protocol_update_version_fuzzer.corpus)

# The seeds are signed by the certificate's key, which is not kept. The
# installer's own bound (256 MiB) is reached through a smaller one the input
# picks; a few KiB hold any signature structure worth mutating.
vexa_fuzzer(protocol_installer_signature_fuzzer LABELS protocol SECONDS 20
  SOURCES InstallerSignatureFuzzer.cpp
  DEPS vexa_protocol
  ARGS -max_len=4096)
target_compile_definitions(protocol_installer_signature_fuzzer PRIVATE
  VEXA_FUZZ_PUBLISHER="${CMAKE_CURRENT_SOURCE_DIR}/FuzzPublisher.pem")
file(COPY ${CMAKE_CURRENT_SOURCE_DIR}/seeds/signature/ DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/protocol_installer_signature_fuzzer.corpus)
