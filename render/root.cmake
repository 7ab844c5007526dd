# The root package: agg::Context over the internal renderer.
add_library(agg STATIC ${CMAKE_CURRENT_SOURCE_DIR}/context.cpp)
target_include_directories(agg PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(agg PUBLIC agg_agg2d agg_buffer)
vexa_test(agg_context_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/context_test.cpp LIBS agg)
