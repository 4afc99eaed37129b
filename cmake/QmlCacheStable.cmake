# Runs a QML module's qmlcachegen through qmlcachegen_stable.py, so that the same QML gives the
# same C++ and ccache reuses the compiled bindings from one checkout to the next.
function(vantorel_stable_qmlcachegen target)
  # The distribution's interpreter: the script needs nothing else, and it starts fastest.
  find_program(VANTOREL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(VANTOREL_PYTHON3 python3)
  get_target_property(_qmlcachegen Qt6::qmlcachegen IMPORTED_LOCATION)
  if(NOT VANTOREL_PYTHON3 OR NOT _qmlcachegen)
    message(STATUS "python3 or qmlcachegen not found: the QML bindings' C++ is not reordered")
    return()
  endif()
  set(_wrapper ${CMAKE_BINARY_DIR}/qmlcachegen_stable)
  file(CONFIGURE OUTPUT ${_wrapper}.in CONTENT
       "#!/bin/sh\nexec \"${VANTOREL_PYTHON3}\" \"${PROJECT_SOURCE_DIR}/cmake/qmlcachegen_stable.py\" \"${_qmlcachegen}\" \"$@\"\n"
       @ONLY)
  file(COPY_FILE ${_wrapper}.in ${_wrapper} ONLY_IF_DIFFERENT)
  file(CHMOD ${_wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set_target_properties(${target} PROPERTIES QT_QMLCACHEGEN_EXECUTABLE ${_wrapper})
endfunction()
