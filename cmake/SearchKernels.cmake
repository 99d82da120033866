# The gallery's search kernels. The portable set (matching/) is built for every processor and
# is the one used where no other set applies. On x86_64 one source per instruction set
# (matching/x86/) is added, each built for its own set and chosen at run time, so the module
# still runs on any x86_64. No file of the search may fuse a multiply and an add (ARM fuses
# by default): each lane must round exactly as the one-to-one similarity.
set(KVSDK_EXACT_SEARCH_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/similarity.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/matching/search_kernels_portable.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(KVSDK_X86_SEARCH_DIR ${CMAKE_CURRENT_SOURCE_DIR}/matching/x86)
  set(KVSDK_X86_SEARCH_SOURCES
    ${KVSDK_X86_SEARCH_DIR}/search_kernels_x86.cpp
    ${KVSDK_X86_SEARCH_DIR}/search_kernels_sse2.cpp
    ${KVSDK_X86_SEARCH_DIR}/search_kernels_avx2.cpp
    ${KVSDK_X86_SEARCH_DIR}/search_kernels_avx512.cpp)
  target_sources(kvsdk_core PRIVATE ${KVSDK_X86_SEARCH_SOURCES})
  list(APPEND KVSDK_EXACT_SEARCH_SOURCES ${KVSDK_X86_SEARCH_SOURCES})
  set_property(SOURCE ${KVSDK_X86_SEARCH_DIR}/search_kernels_avx2.cpp APPEND PROPERTY COMPILE_OPTIONS -mavx2)
  set_property(SOURCE ${KVSDK_X86_SEARCH_DIR}/search_kernels_avx512.cpp APPEND PROPERTY COMPILE_OPTIONS
    -mavx512f -mavx512bw)
endif()
set_property(SOURCE ${KVSDK_EXACT_SEARCH_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)
