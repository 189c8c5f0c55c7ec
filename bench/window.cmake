# The speed check of the window's scan against the command line's; included from bench/CMakeLists.txt.
if(TARGET torvane_gui)
  add_executable(window_vs_cli ${CMAKE_CURRENT_LIST_DIR}/window_vs_cli.cpp)
  target_link_libraries(window_vs_cli PRIVATE torvane_gui torvane_warnings)
endif()
