function(srv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports impossible overlaps inside std::string at -O2 (a known false positive).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
