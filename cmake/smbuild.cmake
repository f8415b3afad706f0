# Build rules shared by every folder: compiler settings, build types, the
# runnable output folder and the one-line helpers sm_library, sm_bench,
# sm_fuzz.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Release, Sanitize, Tsan, Debug or RelWithDebInfo" FORCE)
endif()

# Geometry and codecs depend on exact float evaluation order.
add_compile_options(-Wall -Wextra -ffp-contract=off)

# A build type of its own: the compile options, then the sanitizer flags that
# compiling and every kind of linking take alike.
function(sm_sanitizer_build_type type options flags)
    string(TOUPPER "${type}" upper)
    set(CMAKE_CXX_FLAGS_${upper} "${options} ${flags}" CACHE STRING "" FORCE)
    set(CMAKE_C_FLAGS_${upper} "${options} ${flags}" CACHE STRING "" FORCE)
    foreach(kind EXE SHARED MODULE)
        set(CMAKE_${kind}_LINKER_FLAGS_${upper} "${flags}" CACHE STRING "" FORCE)
    endforeach()
    mark_as_advanced(CMAKE_CXX_FLAGS_${upper} CMAKE_C_FLAGS_${upper} CMAKE_EXE_LINKER_FLAGS_${upper}
                     CMAKE_SHARED_LINKER_FLAGS_${upper} CMAKE_MODULE_LINKER_FLAGS_${upper})
endfunction()

# Sanitize: the build the tests run in.
sm_sanitizer_build_type(Sanitize "-O1 -g1"
                        "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
# Tsan: the ThreadSanitizer lane (tools/tsan.sh), built with clang.
sm_sanitizer_build_type(Tsan "-O1 -g" "-fsanitize=thread -fno-omit-frame-pointer")
if(CMAKE_BUILD_TYPE STREQUAL "Tsan" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The Tsan build needs clang: configure with CC=clang-14 CXX=clang++-14")
endif()

option(SM_FUZZ "Build the libFuzzer targets in tests/fuzz (needs clang)" OFF)
option(SM_BUILD_BENCH "Build the benchmarks in bench/" ON)
if(SM_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "SM_FUZZ needs clang: configure with CXX=clang++-14 CC=clang-14")
    endif()
    # Everything is instrumented so that the fuzzers see coverage of the libraries.
    add_compile_options(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# The build tree is runnable: program, plug-in, tests, benchmarks and the
# data folders side by side in one folder.
set(SM_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${SM_OUTPUT_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${SM_OUTPUT_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
if(SM_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

include(GoogleTest)
enable_testing()

# Every test has a time limit, so that a test that hangs fails and the run
# goes on. The default lies far above what any test takes in the sanitizer
# build on two busy cores; a test that needs longer is given its own limit
# where it is registered, with the reason.
set(SM_TEST_TIME_LIMIT 300)

# Compile definitions every test sees: where committed fixtures live and the
# folder the program runs from.
set(SM_TEST_DEFINITIONS
    SM_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    SM_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SM_TEST_OUTPUT_DIR="${SM_OUTPUT_DIR}")

# Layering. Every library sees only its own folder and the folders of the
# libraries it lists in DEPS (and theirs), never the repository root, so an
# include that reaches above a library's layer fails to compile. Libraries
# are declared in dependency order; each records the libraries it may see
# (SM_SEES_<name>) for test, benchmark and fuzz folders and for the include
# check below, which reads the same lists.
set_property(GLOBAL PROPERTY SM_LAYER_RULES "")

# sm_sees(<out> <targets>...): the sm libraries the targets make visible,
# themselves included, in dependency order.
function(sm_sees out)
    set(result "")
    foreach(dep IN LISTS ARGN)
        get_property(seen GLOBAL PROPERTY SM_SEES_${dep})
        get_property(known GLOBAL PROPERTY SM_SEES_${dep} SET)
        if(known)
            list(APPEND result ${seen})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# sm_visible_folders(<out> <with-tests> <libraries>...): the source folders
# (and, with-tests TRUE, the test folders) of the libraries.
function(sm_visible_folders out with_tests)
    set(result "")
    foreach(lib IN LISTS ARGN)
        get_property(folder GLOBAL PROPERTY SM_FOLDER_${lib})
        list(APPEND result ${folder})
        if(with_tests)
            get_property(testfolder GLOBAL PROPERTY SM_TESTFOLDER_${lib})
            list(APPEND result ${testfolder})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# sm_layer_rule(<files-glob> <folders>...): files matching the glob (relative
# to the source root) may include only headers of these folders.
function(sm_layer_rule glob)
    string(JOIN "," folders ${ARGN})
    set_property(GLOBAL APPEND PROPERTY SM_LAYER_RULES "${glob}=${folders}")
endfunction()

# sm_test_includes(<target> <libraries>...): a test, benchmark or fuzz target
# also sees the test helpers of the libraries it links (and of theirs).
function(sm_test_includes target)
    sm_sees(libs ${ARGN})
    set(dirs "")
    foreach(lib IN LISTS libs)
        get_property(testfolder GLOBAL PROPERTY SM_TESTFOLDER_${lib})
        if(testfolder AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${testfolder})
            list(APPEND dirs ${CMAKE_SOURCE_DIR}/${testfolder})
        endif()
    endforeach()
    target_include_directories(${target} PRIVATE ${dirs})
endfunction()

# sm_library(<name> <folder> [DEPS <targets>...] [TESTONLY])
# Extra CTest properties for a library's tests come from the variable
# SM_TEST_PROPERTIES_<name>, set before the sm_library line.
# A static library of every .cpp in <folder> (an interface library while the
# folder has none). Its tests, the *_test.cpp files of the mirrored folder
# (tests/sdk/common for sdk/source/common, tests/plugin/model for
# plugin/model), form one executable <name>_tests registered with CTest.
function(sm_library name folder)
    cmake_parse_arguments(ARG "TESTONLY" "" "DEPS" ${ARGN})
    foreach(dep IN LISTS ARG_DEPS)
        if(dep MATCHES "^(sm|z)[a-z0-9]+$" AND NOT TARGET ${dep})
            message(FATAL_ERROR "sm_library(${name}): ${dep} is not declared yet; "
                                "declare libraries in dependency order")
        endif()
    endforeach()
    string(REPLACE "/source" "" testfolder "${folder}")
    if(ARG_TESTONLY)
        set(testfolder "${folder}")
    else()
        set(testfolder "tests/${testfolder}")
    endif()
    sm_sees(sees ${ARG_DEPS})
    list(APPEND sees ${name})
    set_property(GLOBAL PROPERTY SM_SEES_${name} ${sees})
    set_property(GLOBAL PROPERTY SM_FOLDER_${name} ${folder})
    set_property(GLOBAL PROPERTY SM_TESTFOLDER_${name} ${testfolder})

    file(GLOB sources CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/${folder})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    # Window libraries (those linking Qt) have their Q_OBJECT classes moc'ed.
    set(qt FALSE)
    foreach(dep IN LISTS ARG_DEPS)
        if(dep MATCHES "^Qt6::")
            set(qt TRUE)
        endif()
    endforeach()
    if(qt AND sources)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
    sm_visible_folders(folders FALSE ${sees})
    sm_layer_rule("${folder}/*" ${folders})
    if(ARG_TESTONLY)
        target_compile_definitions(${name} PUBLIC ${SM_TEST_DEFINITIONS})
        return()
    endif()
    # A library's tests see what it sees, the shared test support and the
    # test helpers of the libraries below it.
    sm_visible_folders(testfolders TRUE ${sees})
    list(APPEND testfolders tests/support)
    sm_layer_rule("${testfolder}/*" ${testfolders})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${testfolder}/*_test.cpp)
    if(tests)
        add_executable(${name}_tests ${tests})
        set_property(GLOBAL APPEND PROPERTY SM_TEST_EXECUTABLES "${name}_tests=${testfolder}")
        if(qt)
            set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
        endif()
        target_link_libraries(${name}_tests PRIVATE ${name} smtestsupport GTest::gtest GTest::gmock GTest::gtest_main)
        target_compile_definitions(${name}_tests PRIVATE ${SM_TEST_DEFINITIONS})
        sm_test_includes(${name}_tests ${name})
        # Mesa's software rasterizer draws on the calling thread: with a
        # worker thread per core alive at exit, LeakSanitizer's exit check
        # now and then crashed in its own thread-stopping tracer.
        gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                             WORKING_DIRECTORY ${SM_OUTPUT_DIR}
                             PROPERTIES LABELS ${name} ENVIRONMENT_MODIFICATION "LP_NUM_THREADS=set:0"
                                        TIMEOUT ${SM_TEST_TIME_LIMIT} ${SM_TEST_PROPERTIES_${name}})
    endif()
endfunction()

# sm_test_support(<library> <helper>): the library's tests link a test-only
# helper library (fixtures shared by its tests and benchmarks) and see its
# headers.
function(sm_test_support lib helper)
    target_link_libraries(${lib}_tests PRIVATE ${helper})
    get_property(testfolder GLOBAL PROPERTY SM_TESTFOLDER_${lib})
    get_property(helperfolder GLOBAL PROPERTY SM_FOLDER_${helper})
    sm_layer_rule("${testfolder}/*" ${helperfolder})
endfunction()

# sm_layer_rule_for(<file> <libraries>...): a single file (benchmark, fuzz
# target, module) that sees the listed libraries and their test helpers.
function(sm_layer_rule_for file)
    sm_sees(libs ${ARGN})
    sm_visible_folders(folders TRUE ${libs})
    sm_layer_rule("${file}" ${folders})
endfunction()

# sm_module_layer(<file> <libraries>...): a deliverable's own source file
# that sees the listed libraries (not their tests).
function(sm_module_layer file)
    sm_sees(libs ${ARGN})
    sm_visible_folders(folders FALSE ${libs})
    sm_layer_rule("${file}" ${folders})
endfunction()

# sm_bench(<name> <libraries>...): bench/<name>.cpp against Google Benchmark.
function(sm_bench name)
    sm_layer_rule_for(bench/${name}.cpp ${ARGN})
    if(NOT SM_BUILD_BENCH OR SM_FUZZ)
        return()
    endif()
    add_executable(${name} ${CMAKE_SOURCE_DIR}/bench/${name}.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(${name} PRIVATE ${SM_TEST_DEFINITIONS})
    sm_test_includes(${name} ${ARGN})
endfunction()

# sm_fuzz(<name> <libraries>...): tests/fuzz/<name>.cpp defines
# LLVMFuzzerTestOneInput. With SM_FUZZ it becomes a libFuzzer binary;
# otherwise a replay test that feeds tests/fuzz/corpus/<name>/ through it.
function(sm_fuzz name)
    set(source ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
    sm_layer_rule_for(tests/fuzz/${name}.cpp ${ARGN})
    if(SM_FUZZ)
        add_executable(${name} ${source})
        target_link_libraries(${name} PRIVATE ${ARGN})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        sm_test_includes(${name} ${ARGN})
    else()
        add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
        target_link_libraries(${name}_replay PRIVATE ${ARGN})
        sm_test_includes(${name}_replay ${ARGN})
        add_test(NAME fuzz_replay.${name}
                 COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
        # The world targets draw through Mesa (SM_MESA_LSAN_OPTIONS).
        set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT ${SM_TEST_TIME_LIMIT}
                             ENVIRONMENT "${SM_MESA_LSAN_OPTIONS}")
    endif()
endfunction()

# sm_include_check(): writes the layering rules gathered above and registers
# the CTest that checks every quoted include of the tree against them. Call
# it once, after every library, benchmark and fuzz target is declared.
function(sm_include_check)
    get_property(rules GLOBAL PROPERTY SM_LAYER_RULES)
    string(JOIN "\n" text ${rules})
    file(WRITE ${CMAKE_BINARY_DIR}/smlayers.txt "${text}\n")
    add_test(NAME layering.includes
             COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
                     -DRULES=${CMAKE_BINARY_DIR}/smlayers.txt
                     -P ${CMAKE_SOURCE_DIR}/cmake/smincludecheck.cmake)
    # The check itself must catch a wrong include: a small tree with one.
    set(fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/layering)
    add_test(NAME layering.catches_upward_include
             COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DRULES=${fixture}/rules.txt
                     -P ${CMAKE_SOURCE_DIR}/cmake/smincludecheck.cmake)
    set_tests_properties(layering.catches_upward_include PROPERTIES
                         PASS_REGULAR_EXPRESSION "lower/lowerbad.cpp includes \"upper.h\"")
    set_tests_properties(layering.includes layering.catches_upward_include PROPERTIES
                         LABELS layering TIMEOUT ${SM_TEST_TIME_LIMIT})
endfunction()

# sm_pointer_check(): registers the CTest of the pointer member check
# (tools/pointercheck.py, which tools/test.sh runs over plugin/ after the
# build): over a fixture of members of every shape it must name exactly the
# plain pointers to class objects. It needs Python and Debian's libclang
# bindings only, hence the system's Python.
function(sm_pointer_check)
    add_test(NAME pointercheck.fixture
             COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/pointercheck_test.py)
    set_tests_properties(pointercheck.fixture PROPERTIES LABELS pointercheck TIMEOUT ${SM_TEST_TIME_LIMIT})
endfunction()

# sm_road_check(): registers the CTest of the road check (tools/roadcheck.py,
# which tools/test.sh runs over the run-time world's libraries after the
# build): over a fixture of functions of every kind it must list exactly the
# public, non-const ones that take a link target, and fail on a road without
# a line, a line without a road and an operation the fuzz target lacks.
function(sm_road_check)
    add_test(NAME roadcheck.fixture
             COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/roadcheck_test.py)
    set_tests_properties(roadcheck.fixture PROPERTIES LABELS roadcheck TIMEOUT ${SM_TEST_TIME_LIMIT})
endfunction()

# sm_module_targets(<out> <directory>): the modules and shared libraries
# declared in the directory and below it.
function(sm_module_targets out directory)
    set(result "")
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
            list(APPEND result ${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        sm_module_targets(below ${subdirectory})
        list(APPEND result ${below})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# sm_module_check(): registers the CTest that holds every test executable
# whose tests load a module of the build by its path in the output folder
# ("/smzentra.so") to a build dependency on that module, so that no test
# runs before the module it loads is linked. Call it once, after every
# target is declared.
function(sm_module_check)
    sm_module_targets(modules ${CMAKE_SOURCE_DIR})
    set(lines "")
    foreach(module IN LISTS modules)
        list(APPEND lines "module=${module}")
    endforeach()
    get_property(executables GLOBAL PROPERTY SM_TEST_EXECUTABLES)
    foreach(entry IN LISTS executables)
        string(REPLACE "=" ";" parts "${entry}")
        list(GET parts 0 target)
        list(GET parts 1 folder)
        get_target_property(dependencies ${target} MANUALLY_ADDED_DEPENDENCIES)
        if(NOT dependencies)
            set(dependencies "")
        endif()
        string(JOIN "," text ${dependencies})
        list(APPEND lines "tests=${folder}=${text}")
    endforeach()
    string(JOIN "\n" text ${lines})
    file(WRITE ${CMAKE_BINARY_DIR}/smmodules.txt "${text}\n")
    add_test(NAME layering.module_dependencies
             COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
                     -DRULES=${CMAKE_BINARY_DIR}/smmodules.txt
                     -P ${CMAKE_SOURCE_DIR}/cmake/smmodulecheck.cmake)
    # The check itself must catch a test that loads a module it does not
    # depend on: a small tree with one.
    set(fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/modules)
    add_test(NAME layering.catches_undeclared_module
             COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DRULES=${fixture}/rules.txt
                     -P ${CMAKE_SOURCE_DIR}/cmake/smmodulecheck.cmake)
    set_tests_properties(layering.catches_undeclared_module PROPERTIES
                         PASS_REGULAR_EXPRESSION "loading/loader_test.cpp loads plugin.so")
    set_tests_properties(layering.module_dependencies layering.catches_undeclared_module PROPERTIES
                         LABELS layering TIMEOUT ${SM_TEST_TIME_LIMIT})
endfunction()

# sm_copy_data(): the read-only data folders beside the program.
function(sm_copy_data)
    add_custom_target(smdata ALL
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/data ${SM_OUTPUT_DIR}
        COMMENT "Copying data folders beside the program")
endfunction()
