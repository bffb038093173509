# Embeds the built page (frontend/dist) into a generated .cpp at build time. Without a built page a
# small placeholder document is embedded so the program still builds and serves something.
set(BRIMVALE_EMBEDDED_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
add_custom_target(brimvale_embed_assets
  COMMAND ${CMAKE_COMMAND}
    -DDIST_DIR=${PROJECT_SOURCE_DIR}/frontend/dist
    -DOUTPUT=${BRIMVALE_EMBEDDED_ASSETS_CPP}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets_run.cmake
  BYPRODUCTS ${BRIMVALE_EMBEDDED_ASSETS_CPP}
  COMMENT "Embedding the page files"
  VERBATIM)
