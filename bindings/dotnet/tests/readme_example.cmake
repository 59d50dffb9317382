# Compiles and runs example INDEX (from 0) of the README's csharp blocks as
# the body of a Main, as the README says a host may write it, and checks its
# output against EXPECT.
# cmake -DREADME= -DINDEX= -DEXPECT= -DMCS= -DMONO= -DASSEMBLY= -DWORK= -P readme_example.cmake
file(READ "${README}" rest)
set(fence "```csharp\n")
string(LENGTH "${fence}" fence_length)
foreach(i RANGE ${INDEX})
    string(FIND "${rest}" "${fence}" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "the README has no csharp block ${INDEX}")
    endif()
    math(EXPR start "${start} + ${fence_length}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
endforeach()
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} body)

set(source "${WORK}/readme_example_${INDEX}.cs")
set(program "${WORK}/readme_example_${INDEX}.exe")
file(WRITE "${source}"
    "using System;\nusing ZentorOptimizer;\n\nstatic class Example\n{\nstatic void Main()\n{\n${body}}\n}\n")
execute_process(
    COMMAND "${MCS}" -nologo -langversion:7 -warnaserror -r:${ASSEMBLY} -out:${program} ${source}
    RESULT_VARIABLE compiled)
if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "example ${INDEX} does not compile")
endif()
execute_process(COMMAND "${MONO}" "${program}" INPUT_FILE /dev/null
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE ran)
message("${output}${errors}")
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "example ${INDEX} exited with ${ran}")
endif()
if(NOT output MATCHES "${EXPECT}")
    message(FATAL_ERROR "example ${INDEX} did not print '${EXPECT}'")
endif()
