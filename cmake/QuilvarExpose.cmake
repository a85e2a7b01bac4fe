# Exposes FOLDERS of src/ to TARGET and its users through an include root of the target's
# own that holds only links to those folders; "folder/header.h" resolves nowhere else.
function(quilvar_expose target)
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    foreach(folder ${ARGN})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
