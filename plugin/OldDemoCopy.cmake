# Run at install time (included by the plug-ins' install code).
#
# Installs before the shared data folder put a copy of the demo data, "samples-db" and
# "midi-files", beside the "tombelo" binary of each bundle, where the binary finds it first. Users
# were also told to put kits of their own in those folders. tombelo_remove_old_demo_copy removes
# from them what the earlier install wrote and nothing else:
#
# - a file is the earlier install's when its path under the binary's folder and its bytes are
#   those of a demo file: one listed in the manifest of the demo data those installs carried
#   (OldDemoData.sha256, "<sha256>  <path>" lines, every version of the demo they shipped), or
#   one of the demo data this build generated;
# - a folder goes when it is left empty and is a folder of the demo data;
# - anything else stays (files of the user's own, changed demo files, links), and one message
#   names all of it.

function(tombelo_remove_old_demo_copy binary_dir demo_dir manifest)
    file(READ "${manifest}" known)
    set(kept "")
    set(removed 0)
    foreach(folder samples-db midi-files)
        set(top "${binary_dir}/${folder}")
        if(IS_SYMLINK "${top}")
            list(APPEND kept "${top}")
            continue()
        elseif(NOT IS_DIRECTORY "${top}")
            continue()
        endif()
        file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${binary_dir}" "${top}/*")
        set(folders "${folder}")
        foreach(entry IN LISTS entries)
            set(path "${binary_dir}/${entry}")
            if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
                list(APPEND folders "${entry}")
            elseif(NOT IS_SYMLINK "${path}" AND EXISTS "${path}")
                file(SHA256 "${path}" hash)
                string(FIND "${known}" "${hash}  ${entry}\n" listed)
                set(generated FALSE)
                if(listed EQUAL -1 AND EXISTS "${demo_dir}/${entry}"
                   AND NOT IS_DIRECTORY "${demo_dir}/${entry}")
                    file(SHA256 "${demo_dir}/${entry}" demo_hash)
                    if(hash STREQUAL demo_hash)
                        set(generated TRUE)
                    endif()
                endif()
                if(listed GREATER -1 OR generated)
                    file(REMOVE "${path}")
                    math(EXPR removed "${removed} + 1")
                else()
                    list(APPEND kept "${path}")
                endif()
            else()
                list(APPEND kept "${path}")
            endif()
        endforeach()
        # Deepest first: a folder's own folders sort after it.
        list(SORT folders)
        list(REVERSE folders)
        foreach(entry IN LISTS folders)
            file(GLOB left LIST_DIRECTORIES true "${binary_dir}/${entry}/*" "${binary_dir}/${entry}/.*")
            string(FIND "${known}" "  ${entry}/" listed)
            if(NOT left STREQUAL "")
                continue()
            elseif(listed GREATER -1 OR IS_DIRECTORY "${demo_dir}/${entry}")
                file(REMOVE_RECURSE "${binary_dir}/${entry}")
            else()
                list(APPEND kept "${binary_dir}/${entry}/")
            endif()
        endforeach()
    endforeach()
    if(removed GREATER 0)
        message(STATUS "Removed ${removed} files of the demo data an earlier install put beside "
                       "the plug-in: ${binary_dir}")
    endif()
    if(NOT kept STREQUAL "")
        list(JOIN kept "\n  " kept_lines)
        message(NOTICE "Kept beside the plug-in, not being demo data an earlier install put there "
                       "(while a \"samples-db\" or \"midi-files\" is there, the plug-in reads it "
                       "instead of the shared data folder):\n  ${kept_lines}")
    endif()
endfunction()
