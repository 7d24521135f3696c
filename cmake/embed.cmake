# Embedding of data files into the library. Later modules append to KAV_EMBED_SOURCES.
set(KAV_EMBED_SOURCES "")
