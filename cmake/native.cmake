# Native build of the byte-level core with AddressSanitizer and UBSan, its tests and a fuzz target.
set(SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)

add_library(vdtow_wire STATIC ${VDTOW_WIRE_SOURCES})
target_include_directories(vdtow_wire PUBLIC ${VDTOW_SRC})
target_compile_options(vdtow_wire PRIVATE ${VDTOW_WARNINGS} ${SANITIZE})
target_link_options(vdtow_wire PUBLIC ${SANITIZE})
target_compile_options(vdtow_wire PUBLIC ${SANITIZE})

file(GLOB NATIVE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*.cpp)
add_executable(native_tests ${NATIVE_TEST_SOURCES})
target_link_libraries(native_tests PRIVATE vdtow_wire GTest::gtest_main GTest::gmock)
target_compile_options(native_tests PRIVATE ${VDTOW_WARNINGS})
add_test(NAME native_tests COMMAND native_tests)

# Header-only concurrent code of the module that builds without Windows, under ThreadSanitizer (which
# cannot share a program with AddressSanitizer): a data race fails the run.
file(GLOB NATIVE_TSAN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native_tsan/*.cpp)
add_executable(native_tsan_tests ${NATIVE_TSAN_TEST_SOURCES} /usr/src/googletest/googletest/src/gtest-all.cc
    /usr/src/googletest/googletest/src/gtest_main.cc)
target_include_directories(native_tsan_tests PRIVATE ${VDTOW_SRC} /usr/src/googletest/googletest/include
    /usr/src/googletest/googletest)
target_compile_options(native_tsan_tests PRIVATE ${VDTOW_WARNINGS} -fsanitize=thread -fno-omit-frame-pointer)
target_link_options(native_tsan_tests PRIVATE -fsanitize=thread)
find_package(Threads REQUIRED)
target_link_libraries(native_tsan_tests PRIVATE Threads::Threads)
add_test(NAME native_tsan_tests COMMAND native_tsan_tests)
set_tests_properties(native_tsan_tests PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66")

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(wire_fuzzer ${CMAKE_SOURCE_DIR}/tests/fuzz/wire_fuzzer.cpp ${VDTOW_WIRE_SOURCES})
    target_include_directories(wire_fuzzer PRIVATE ${VDTOW_SRC})
    target_compile_options(wire_fuzzer PRIVATE ${VDTOW_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(wire_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    add_executable(descriptor_fuzzer ${CMAKE_SOURCE_DIR}/tests/fuzz/descriptor_fuzzer.cpp ${VDTOW_WIRE_SOURCES})
    target_include_directories(descriptor_fuzzer PRIVATE ${VDTOW_SRC})
    target_compile_options(descriptor_fuzzer PRIVATE ${VDTOW_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(descriptor_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# Benchmarks of the byte-level core (not run by the tests): build/native/bin/wire_bench
find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_executable(wire_bench ${CMAKE_SOURCE_DIR}/bench/wire_bench.cpp ${VDTOW_WIRE_SOURCES})
    target_include_directories(wire_bench PRIVATE ${VDTOW_SRC})
    target_compile_options(wire_bench PRIVATE ${VDTOW_WARNINGS} -O2)
    target_link_libraries(wire_bench PRIVATE benchmark::benchmark)
endif()

# Checking and copying a descriptor of 100,000 entries against a plain copy of its bytes (not run by the
# tests): build/native/bin/descriptor_bench
add_executable(descriptor_bench ${CMAKE_SOURCE_DIR}/bench/descriptor_bench.cpp ${VDTOW_WIRE_SOURCES})
target_include_directories(descriptor_bench PRIVATE ${VDTOW_SRC})
target_compile_options(descriptor_bench PRIVATE ${VDTOW_WARNINGS} -O2)
