# A command's output whole, sourced by the scripts (first of all, to find
# their checkout) and by trusted-path.sh: $(...) drops the newlines the
# output ends with, and a path's name may end in newlines, which would
# then name another path.  A "." printed behind the output keeps them
# through $(...), and is taken off again.

# The output of <command>, its last newline but none before it taken off,
# into `whole`; fails as the command does.
whole_output() { # <command> [<arg> ...]
  whole=$("$@" && echo .) || return 1
  whole=${whole%$'\n.'}
}
