# Installs the build into a fresh prefix and checks the layout: the tool,
# its manual page and bash completion, and the application's data (settings
# included) under share/, nothing but programs in bin/.
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch dir> -DWITH_APP=ON|OFF -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/belvix-repair
  share/man/man1/belvix-repair.1
  share/bash-completion/completions/belvix-repair)
if(WITH_APP)
  list(APPEND expected bin/belvix-psd-repair share/belvix-psd-repair/belvix-psd-repair.conf
       share/belvix-psd-repair/HTML/index.html)
endif()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(GLOB in_bin RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*)
foreach(name ${in_bin})
  if(NOT IS_DIRECTORY ${PREFIX}/bin/${name})
    execute_process(COMMAND test -x ${PREFIX}/bin/${name} RESULT_VARIABLE executable)
    if(NOT executable EQUAL 0)
      message(FATAL_ERROR "bin/ holds ${name}, which is not a program")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/bin/belvix-repair --version RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed belvix-repair does not run")
endif()
file(REMOVE_RECURSE ${PREFIX})
