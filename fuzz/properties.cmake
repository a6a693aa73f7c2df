# SPDX-License-Identifier: MIT
# The fuzz targets' properties, linked by the fuzz build's targets and by the main build's test
# that replays their corpus. Qt Core only: the chat logic, the socket's address parser and the
# log's text store.
add_library(fuzz_properties STATIC ${CMAKE_CURRENT_LIST_DIR}/properties.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/properties.h)
target_include_directories(fuzz_properties PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
target_link_libraries(fuzz_properties PUBLIC chat platform_net platform_logtext Qt6::Core)
