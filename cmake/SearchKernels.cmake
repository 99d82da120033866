# The gallery's search kernels: one source per instruction set, each built for its own set
# and chosen at run time, so the module still runs on any x86_64. No file of the search may
# fuse a multiply and an add: each lane must round exactly as the one-to-one similarity.
set(KVSDK_EXACT_SEARCH_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/similarity.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_sse2.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_avx2.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_avx512.cpp)
set_property(SOURCE ${KVSDK_EXACT_SEARCH_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_avx2.cpp APPEND PROPERTY COMPILE_OPTIONS -mavx2)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_avx512.cpp APPEND PROPERTY COMPILE_OPTIONS
  -mavx512f -mavx512bw)
