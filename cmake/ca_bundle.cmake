# The root certificates that the HTTP client trusts: the ca-certificates bundle of the build
# machine, embedded so a running launcher never depends on a file of the system it runs on.
set(KAVELNOR_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of trusted root certificates")
if(NOT EXISTS "${KAVELNOR_CA_BUNDLE}")
  message(FATAL_ERROR "CA bundle ${KAVELNOR_CA_BUNDLE} not found (package ca-certificates)")
endif()
set(KAV_CA_BUNDLE_SOURCE ${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ca_bundle.cpp.in ${KAV_CA_BUNDLE_SOURCE} @ONLY)
set_source_files_properties(${KAV_CA_BUNDLE_SOURCE} PROPERTIES OBJECT_DEPENDS "${KAVELNOR_CA_BUNDLE}")
list(APPEND KAV_EMBED_SOURCES ${KAV_CA_BUNDLE_SOURCE})
