# A sanitized build is mostly sanitizer data and the relocations that point into it, copied into
# every test program: the whole ci build took 47 GB. Position-dependent programs drop the
# relocations, compressed debug sections and thin archives the rest of the copies, and nothing of
# what the sanitizers check changes.
option(VANTOREL_COMPACT "Link programs position-dependent, compress debug sections, thin archives" OFF)
if(VANTOREL_COMPACT AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-gz)
  add_link_options(-gz)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
