# Embedding of data files into the library. Later modules append to KAV_EMBED_SOURCES.
set(KAV_EMBED_SOURCES "")
include(${CMAKE_CURRENT_LIST_DIR}/ca_bundle.cmake)
