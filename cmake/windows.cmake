# The real DLL, its test doubles and the Windows tests, cross-compiled with mingw-w64 and run under Wine.
set(VDTOW_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
set(VDTOW_SYSTEM_LIBS advapi32 ole32 oleaut32 uuid shell32 shlwapi user32)
set(VDTOW_DEFINES NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The sibling data-transfer driver is not here: its import library comes from the .def of the functions
# the module calls, and the test double VDXFR.dll is built from the same .def.
set(VDXFR_DEF ${VDTOW_SRC}/client/data/VDXFR.def)
set(VDXFR_IMPORT_LIB ${CMAKE_BINARY_DIR}/lib/libvdxfr.dll.a)
add_custom_command(OUTPUT ${VDXFR_IMPORT_LIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND x86_64-w64-mingw32-dlltool -d ${VDXFR_DEF} -D VDXFR.dll -l ${VDXFR_IMPORT_LIB}
    DEPENDS ${VDXFR_DEF} VERBATIM)
add_custom_target(vdxfr_import_lib DEPENDS ${VDXFR_IMPORT_LIB})
add_library(vdxfr_import INTERFACE)
target_link_libraries(vdxfr_import INTERFACE ${VDXFR_IMPORT_LIB})
add_dependencies(vdxfr_import vdxfr_import_lib)

# Everything of the module but its loader entry: the DLL links these objects, and so do the unit tests,
# so that static registrations are never dropped the way a static archive would drop them.
file(GLOB_RECURSE VDTOW_MODULE_SOURCES CONFIGURE_DEPENDS
    ${VDTOW_SRC}/diagnostics/*.cpp ${VDTOW_SRC}/channel/*.cpp ${VDTOW_SRC}/protocol/*.cpp ${VDTOW_SRC}/client/*.cpp)
add_library(vdtow_objs OBJECT ${VDTOW_MODULE_SOURCES})
target_include_directories(vdtow_objs PUBLIC ${VDTOW_SRC})
target_compile_definitions(vdtow_objs PUBLIC ${VDTOW_DEFINES})
target_compile_options(vdtow_objs PRIVATE ${VDTOW_WARNINGS})
target_link_libraries(vdtow_objs PUBLIC ${VDTOW_SYSTEM_LIBS} vdxfr_import)

# An integrator copies the DLL next to the engine, so the DLL itself is the lean one; its debug
# information stays beside it in <name>.debug, which a debugger finds through .gnu_debuglink.
function(vdtow_split_debug_info target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}> VERBATIM)
endfunction()

add_library(vdtow SHARED ${VDTOW_SRC}/DllMain.cpp ${VDTOW_SRC}/vdtow.def ${VDTOW_SRC}/vdtow.rc)
set_target_properties(vdtow PROPERTIES PREFIX "" OUTPUT_NAME vdtow)
target_compile_options(vdtow PRIVATE ${VDTOW_WARNINGS})
target_link_libraries(vdtow PRIVATE vdtow_objs)
target_link_options(vdtow PRIVATE ${VDTOW_STATIC_RUNTIME})
vdtow_split_debug_info(vdtow)

# Test programs link the runtime statically too, so Wine needs no mingw DLL on its path.
function(vdtow_windows_exe name)
    target_link_options(${name} PRIVATE ${VDTOW_STATIC_RUNTIME})
    target_compile_definitions(${name} PRIVATE ${VDTOW_DEFINES})
    target_compile_options(${name} PRIVATE ${VDTOW_WARNINGS})
endfunction()

# Every Windows test runs through tools/wine-test, which fails it unless its program finished: a gtest
# program must also end with its final summary, since under Wine a crash's Unix status has been 0.
function(vdtow_wine_test name kind target)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-test ${kind} $<TARGET_FILE:${target}> ${ARGN}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
# Registers itself before main: linked into each program that shares the desktop, never through a library,
# which would leave it out.
set(VDTOW_DESKTOP_AFTER_EACH_TEST ${CMAKE_SOURCE_DIR}/tests/support/DesktopAfterEachTest.cpp)
list(REMOVE_ITEM TEST_SUPPORT_SOURCES ${VDTOW_DESKTOP_AFTER_EACH_TEST})
add_library(vdtow_test_support STATIC ${TEST_SUPPORT_SOURCES})
target_include_directories(vdtow_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${VDTOW_SRC})
target_link_libraries(vdtow_test_support PUBLIC vdtow_objs GTest::gtest GTest::gmock)
target_compile_options(vdtow_test_support PRIVATE ${VDTOW_WARNINGS})

file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp ${CMAKE_SOURCE_DIR}/tests/native/*.cpp)
add_executable(unit_tests ${UNIT_TEST_SOURCES} ${VDTOW_DESKTOP_AFTER_EACH_TEST})
target_link_libraries(unit_tests PRIVATE vdtow_test_support GTest::gtest_main GTest::gmock)
vdtow_windows_exe(unit_tests)
vdtow_wine_test(unit_tests gtest unit_tests)
# The policy tests write the registry values that the integration tests and the demo read; the window
# tests share the desktop and the cursor with them.
set_tests_properties(unit_tests PROPERTIES RESOURCE_LOCK "desktop;policy")

add_subdirectory(${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/tests-build)

add_test(NAME dll_imports_only_system
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:vdtow> -DOBJDUMP=x86_64-w64-mingw32-objdump
            -DVDXFR_DEF=${VDXFR_DEF} -P ${CMAKE_SOURCE_DIR}/cmake/check-imports.cmake)
add_test(NAME dll_ships_without_debug_info
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:vdtow> -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${CMAKE_SOURCE_DIR}/cmake/check-debug-split.cmake)
add_test(NAME dll_debug_info_check_refuses_another_debug_file
    COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:vdtow> -DOBJDUMP=${CMAKE_OBJDUMP}
            -DWORK=${CMAKE_BINARY_DIR}/debug-split-mismatch -P ${CMAKE_SOURCE_DIR}/cmake/check-debug-split-mismatch.cmake)

# Timed runs (not tests): build/windows/bin/receive_bench.exe under tools/wine-run.
add_executable(receive_bench ${CMAKE_SOURCE_DIR}/bench/receive_bench.cpp)
target_link_libraries(receive_bench PRIVATE vdtow_objs)
vdtow_windows_exe(receive_bench)
add_dependencies(receive_bench vdxfr_double)
# build/windows/bin/stream_bench.exe under tools/wine-run: StreamProxy::Read against a raw XFR_Read loop.
add_executable(stream_bench ${CMAKE_SOURCE_DIR}/bench/stream_bench.cpp)
target_include_directories(stream_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(stream_bench PRIVATE vdtow_objs)
vdtow_windows_exe(stream_bench)
add_dependencies(stream_bench vdxfr_double)

# Timed runs of the local data path (not tests): build/windows/bin/local_files_bench.exe under tools/wine-run.
add_executable(local_files_bench ${CMAKE_SOURCE_DIR}/bench/local_files_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/doubles/local/LocalDataObject.cpp)
target_include_directories(local_files_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(local_files_bench PRIVATE vdtow_objs)
target_compile_options(local_files_bench PRIVATE -O2)
vdtow_windows_exe(local_files_bench)
add_dependencies(local_files_bench vdxfr_double)

# build/windows/bin/sink_drag_stop.exe under tools/wine-run (not a test, it runs long): drag after drag of a
# plain file group into the drop sink alternating with drags onto a target of its own, with no code of the
# module.
add_executable(sink_drag_stop ${CMAKE_SOURCE_DIR}/bench/sink_drag_stop.cpp
    ${CMAKE_SOURCE_DIR}/tests/client/DragDesktop.cpp ${CMAKE_SOURCE_DIR}/tests/doubles/local/LocalDataObject.cpp)
target_include_directories(sink_drag_stop PRIVATE ${CMAKE_SOURCE_DIR}/tests ${VDTOW_SRC})
target_link_libraries(sink_drag_stop PRIVATE vdtow_test_host)
vdtow_windows_exe(sink_drag_stop)
add_dependencies(sink_drag_stop drop_sink drag_source)
# The module's drags between processes against a plain stream read the same way (not a test; a few
# minutes): build/windows/bin/cross_process_bench.exe under tools/wine-run, on the display of
# tools/wine-env.sh.
set(VDTOW_TESTS ${CMAKE_SOURCE_DIR}/tests)
add_executable(cross_process_bench ${CMAKE_SOURCE_DIR}/bench/cross_process_bench.cpp
    ${VDTOW_TESTS}/proof/DllSession.cpp ${VDTOW_TESTS}/soak/SinkDrags.cpp ${VDTOW_TESTS}/client/DragDesktop.cpp
    ${VDTOW_TESTS}/integration/ClientWindows.cpp ${VDTOW_TESTS}/integration/ExportSteps.cpp
    ${VDTOW_TESTS}/integration/BlockingCall.cpp ${VDTOW_TESTS}/doubles/local/LocalDataObject.cpp)
target_include_directories(cross_process_bench PRIVATE ${VDTOW_TESTS} ${VDTOW_SRC})
target_link_libraries(cross_process_bench PRIVATE vdtow_test_host GTest::gtest)
vdtow_windows_exe(cross_process_bench)
add_dependencies(cross_process_bench vdtow vdxfr_double vlink_full vlink_full_dir drag_source drop_sink)
