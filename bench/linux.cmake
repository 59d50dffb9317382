# The Linux library's GPU queries over the stand-in NVML of its tests
# (scripts/bench.sh names the stand-in's folder in LD_LIBRARY_PATH), and
# zentor gpu as a process.
if(TARGET ZentorFakeNvml AND TARGET zentor)
    add_executable(zentor_linux_bench $<TARGET_OBJECTS:zentor_bench_main> linux_gpu_bench.cpp)
    target_include_directories(zentor_linux_bench PRIVATE
        ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(zentor_linux_bench PRIVATE
        ZENTOR_MODULE_PATH="$<TARGET_FILE:ZentorOptimizer>"
        ZENTOR_PROGRAM_PATH="$<TARGET_FILE:zentor>")
    target_link_libraries(zentor_linux_bench PRIVATE benchmark::benchmark ${CMAKE_DL_LIBS})
    add_dependencies(zentor_linux_bench ZentorOptimizer ZentorFakeNvml zentor)
    zentor_warnings(zentor_linux_bench)
endif()

# The Linux library's gamma family on a dummy Xorg of its own, beside
# xrandr: scripts/bench.sh runs it too.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(Threads REQUIRED)
add_executable(linux_gamma_bench linux_gamma_bench.cpp)
target_include_directories(linux_gamma_bench PRIVATE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(linux_gamma_bench PRIVATE
    ZENTOR_MODULE_PATH="$<TARGET_FILE:ZentorOptimizer>"
    ZENTOR_PYTHON="${Python3_EXECUTABLE}"
    ZENTOR_XORG_LAUNCHER="${PROJECT_SOURCE_DIR}/tests/support/xorg_display.py"
    ZENTOR_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}")
target_link_libraries(linux_gamma_bench PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(linux_gamma_bench ZentorOptimizer)
zentor_warnings(linux_gamma_bench)
