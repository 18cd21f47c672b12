# Text for the terminal, sourced by the scripts that name what others
# chose: a process name, a user name, a path.  Such a name may hold bytes a
# terminal takes as commands (ESC, BEL, the 8-bit CSI 0x9b), which could
# clear the screen, retitle the window or hide what follows.  Those show as
# \xNN, and a backslash as \\, so that what is shown reads back as exactly
# one name; valid UTF-8 text other than the C1 controls stays as it is.

# <text> made safe to show, into `escaped`.  The bytes are read as bytes
# (C locale) whatever the caller's locale.
escape() { # <text>
  local LC_ALL=C s=$1 out= i=0 n b k len lo hi next plain='^[] -[^-~]*$'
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
    for ((k = 1; k < len; k++)); do
      ((i + k < n)) || { len=0; break; }
      printf -v next '%d' "'${s:i+k:1}"
      ((next >= lo && next <= hi)) || { len=0; break; }
      lo=0x80 hi=0xbf
    done
    # C1 controls (U+0080 to U+009F) are encoded as c2 80 to c2 9f.
    if ((len > 0)) && ! ((b == 0xc2 && next <= 0x9f)); then
      out+=${s:i:len}
      i=$((i + len))
    elif ((len > 0)); then
      printf -v k '\\x%02x\\x%02x' "$b" "$next"
      out+=$k
      i=$((i + 2))
    else
      printf -v k '\\x%02x' "$b"
      out+=$k
      i=$((i + 1))
    fi
  done
  escaped=$out
}
# <text> made safe to show, written out (for "$(shown "$name")").
shown() { # <text>
  escape "$1"
  printf '%s' "$escaped"
}
