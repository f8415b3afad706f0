# Checks that every test executable whose tests load a module of the build
# by its path in the output folder (a quoted "/<module>.so") depends on that
# module, so that the build links the module before the tests can run. The
# build writes the rules (one line each):
#   module=<module target>
#   tests=<test folder>=<dependency>,<dependency>,...
#   cmake -DROOT=<source root> -DRULES=<rules file> -P smmodulecheck.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT RULES)
    message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DRULES=<file> -P smmodulecheck.cmake")
endif()

file(STRINGS ${RULES} rules)
set(modules "")
foreach(rule IN LISTS rules)
    if(rule MATCHES "^module=(.+)$")
        list(APPEND modules ${CMAKE_MATCH_1})
    endif()
endforeach()

set(failures 0)
set(checked 0)
foreach(rule IN LISTS rules)
    if(NOT rule MATCHES "^tests=([^=]+)=(.*)$")
        continue()
    endif()
    set(folder ${CMAKE_MATCH_1})
    string(REPLACE "," ";" dependencies "${CMAKE_MATCH_2}")
    file(GLOB sources LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
    foreach(source IN LISTS sources)
        math(EXPR checked "${checked} + 1")
        file(STRINGS ${ROOT}/${source} lines REGEX "\"/[A-Za-z0-9_]+\\.so\"")
        foreach(line IN LISTS lines)
            string(REGEX MATCHALL "\"/[A-Za-z0-9_]+\\.so\"" loads "${line}")
            foreach(load IN LISTS loads)
                string(REGEX REPLACE "^\"/([A-Za-z0-9_]+)\\.so\"$" "\\1" module "${load}")
                if(module IN_LIST modules AND NOT module IN_LIST dependencies)
                    message("modules: ${source} loads ${module}.so, which its test executable does not depend on")
                    math(EXPR failures "${failures} + 1")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "modules: ${failures} load(s) of a module the tests do not depend on")
endif()
message("modules: ${checked} test files checked")
