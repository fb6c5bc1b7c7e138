# The server's tests read and write states of small models written in the
# tests, so they link the compiler and the model loader; the library itself
# never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_compiler veltra_qova_checking)
endif()

# The server program is linked at a fixed address: a position-independent program
# rewrites its tables of addresses at every start, and the pages of those tables
# and of their relocation records stay resident in every idle server.
cmake_language(DEFER CALL target_link_options veltra-server PRIVATE -no-pie)
