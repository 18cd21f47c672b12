# Text for the terminal, sourced by the scripts that name what others
# chose: a process name, a user name, a path.  Such a name may hold bytes a
# terminal takes as commands (ESC, BEL, the 8-bit CSI 0x9b), which could
# clear the screen, retitle the window or hide what follows, or the
# Unicode marks that reorder the text around them or break its line (the
# direction overrides and isolates U+202A-U+202E and U+2066-U+2069, the
# implicit direction marks U+200E, U+200F and U+061C, the separators
# U+2028 and U+2029), which could make a name read as another.
# Those show as \xNN, byte by byte, and a backslash as \\, so that what is
# shown reads back as exactly one name; other valid UTF-8 text stays as it
# is.

# <text> made safe to show, into `escaped`.  The bytes are read as bytes
# (C locale) whatever the caller's locale.
escape() { # <text>
  local LC_ALL=C s=$1 out= i=0 n b k len lo hi next second hide plain='^[] -[^-~]*$'
  # The common case at once: printable ASCII (space to ~) but the backslash,
  # or nothing.  The bracket holds "]" (first, so taken as itself), space
  # to "[" and "^" to "~": all but "\" between them.
  if [[ $s =~ $plain ]]; then
    escaped=$s
    return 0
  fi
  n=${#s}
  while [ $i -lt $n ]; do
    printf -v b '%d' "'${s:i:1}"
    if ((b >= 0x20 && b < 0x7f)); then
      if ((b == 0x5c)); then out+='\\'; else out+=${s:i:1}; fi
      i=$((i + 1))
      continue
    fi
    # A UTF-8 sequence as the decoders take it: no overlong form, no
    # surrogate, nothing past U+10FFFF.
    len=0 lo=0x80 hi=0xbf
    if ((b >= 0xc2 && b <= 0xdf)); then
      len=2
    elif ((b >= 0xe0 && b <= 0xef)); then
      len=3
      ((b != 0xe0)) || lo=0xa0
      ((b != 0xed)) || hi=0x9f
    elif ((b >= 0xf0 && b <= 0xf4)); then
      len=4
      ((b != 0xf0)) || lo=0x90
      ((b != 0xf4)) || hi=0x8f
    fi
    second=0
    for ((k = 1; k < len; k++)); do
      ((i + k < n)) || { len=0; break; }
      printf -v next '%d' "'${s:i+k:1}"
      ((next >= lo && next <= hi)) || { len=0; break; }
      ((k != 1)) || second=$next
      lo=0x80 hi=0xbf
    done
    # C1 controls (U+0080 to U+009F) are encoded as c2 80 to c2 9f, U+061C
    # as d8 9c; U+200E and U+200F as e2 80 8e and e2 80 8f, U+2028 to
    # U+202E as e2 80 a8 to e2 80 ae, U+2066 to U+2069 as e2 81 a6 to
    # e2 81 a9.
    hide=0
    if ((len == 0)); then
      len=1 hide=1
    elif ((b == 0xc2 && second <= 0x9f)) || ((b == 0xd8 && second == 0x9c)); then
      hide=1
    elif ((b == 0xe2 && ((second == 0x80 && (next == 0x8e || next == 0x8f || (next >= 0xa8 && next <= 0xae))) ||
      (second == 0x81 && next >= 0xa6 && next <= 0xa9)))); then
      hide=1
    fi
    if ((hide)); then
      for ((k = 0; k < len; k++)); do
        printf -v next '\\x%02x' "'${s:i+k:1}"
        out+=$next
      done
    else
      out+=${s:i:len}
    fi
    i=$((i + len))
  done
  escaped=$out
}
# <text> made safe to show, written out (for "$(shown "$name")").
shown() { # <text>
  escape "$1"
  printf '%s' "$escaped"
}
# <text> as one shell word that can be pasted back, into `quoted`: as it
# is when it holds only bytes no shell takes as syntax, else in $'...'
# with what escape shows as \xNN and \\ read back as those bytes (a hint
# on the terminal that names a root someone else chose runs nothing).
quote() { # <text>
  local LC_ALL=C word='^[A-Za-z0-9_./+,:=@%-]+$' quote="'"
  escape "$1"
  if [[ $1 =~ $word ]]; then
    quoted=$1
  else
    quoted="\$'${escaped//$quote/\\$quote}'"
  fi
}
# <text> as a word to paste, written out (for "$(quoted "$name")").
quoted() { # <text>
  quote "$1"
  printf '%s' "$quoted"
}
