# HiGHS is linked: its headers for this folder alone, its library for the
# shared library.
target_link_libraries(${ZEMLOR_ENGINE_TARGET} PRIVATE highs::highs)
target_link_libraries(zemlor110 PRIVATE highs::highs)
