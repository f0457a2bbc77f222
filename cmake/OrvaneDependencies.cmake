# System libraries from Debian that the project's code calls, gathered in one
# interface target.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(orvane_deps INTERFACE)
target_link_libraries(orvane_deps INTERFACE Threads::Threads)
