#!/usr/bin/env bash
# The hardening that the linked command must carry, read from its ELF headers, for the linkage the build
# chose (WIREPEEK_LINKAGE: static-pie where the C library can link it, else static):
#   static-pie  a position-independent executable (type DYN) without a program interpreter;
#   static      a fixed-address executable (type EXEC) without a program interpreter and without a
#               dynamic section, so nothing is bound at run time;
#   dynamic     a position-independent executable with a program interpreter;
# immediate binding wherever there is a dynamic section (BIND_NOW in FLAGS or NOW in FLAGS_1), a
# GNU_RELRO segment, a GNU_STACK segment without execute permission, and the stack protector in the
# command's own code (the C library brings __stack_chk_fail in by itself, so its symbol alone proves
# nothing: some function of wirepeek's must call it). Where the build found packed relative relocations
# (WIREPEEK_RELOCATIONS), the binary has a RELR table and no word-aligned relative relocation left in
# its plain ones, so a link that dropped the option fails.
#   bash elf_hardening.sh READELF OBJDUMP WIREPEEK static-pie|static|dynamic [packed|plain]
usage="usage: elf_hardening.sh READELF OBJDUMP WIREPEEK static-pie|static|dynamic [packed|plain]"
readelf=${1:?$usage}
objdump=${2:?$usage}
binary=${3:?$usage}
linkage=${4:?$usage}
relocations=${5:-plain}
set -- "$binary"
source "$(dirname -- "${BASH_SOURCE[0]}")/../e2e/lib.sh"

[[ $linkage == static-pie || $linkage == static || $linkage == dynamic ]] || { echo "$usage" >&2; exit 2; }
[[ $relocations == packed || $relocations == plain ]] || { echo "$usage" >&2; exit 2; }
require_tools "$readelf" "$objdump"
[[ -f $binary ]] || { fail "no binary at $binary"; finish; }

# check_headers LABEL FILE: everything but the call check, which needs symbols.
check_headers() {
  local label=$1 file=$2 type interp dynamic flags relro stack
  type=$("$readelf" -h "$file" | awk -F: '$1 ~ /^ *Type$/ { sub(/^ +/, "", $2); print $2 }')
  if [[ $linkage == static ]]; then
    [[ $type == EXEC* ]] || fail "$label: ELF type is \"$type\", not EXEC, for a build that links -static"
  else
    [[ $type == DYN* ]] || fail "$label: ELF type is \"$type\", not DYN (not a position-independent executable)"
  fi
  interp=$("$readelf" -lW "$file" | awk '$1 == "INTERP" { n++ } END { print n + 0 }')
  if [[ $linkage != dynamic ]] && ((interp != 0)); then
    fail "$label: has a program interpreter, so it is not a $linkage binary"
  elif [[ $linkage == dynamic ]] && ((interp == 0)); then
    fail "$label: a dynamic build without a program interpreter"
  fi
  dynamic=$("$readelf" -lW "$file" | awk '$1 == "DYNAMIC" { n++ } END { print n + 0 }')
  if [[ $linkage == static ]]; then
    ((dynamic == 0)) || fail "$label: a -static binary with a dynamic section"
  else
    flags=$("$readelf" -dW "$file" | awk '$2 == "(FLAGS)" || $2 == "(FLAGS_1)"')
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*[: ]NOW( |$)' <<<"$flags" ||
      fail "$label: no BIND_NOW in the dynamic flags (linked without -z now): ${flags:-no FLAGS entries}"
  fi
  relro=$("$readelf" -lW "$file" | awk '$1 == "GNU_RELRO" { n++ } END { print n + 0 }')
  ((relro > 0)) || fail "$label: no GNU_RELRO segment (linked without -z relro)"
  # Type, offset, addresses and sizes come first and the alignment last; the flags are what lies between.
  stack=$("$readelf" -lW "$file" | awk '$1 == "GNU_STACK" { $1 = $2 = $3 = $4 = $5 = $6 = $NF = ""; gsub(/ /, ""); print; n++ }
    END { if (!n) print "none" }')
  if [[ $stack == none ]]; then
    fail "$label: no GNU_STACK segment, so the kernel would give it an executable stack"
  elif [[ $stack == *E* ]]; then
    fail "$label: GNU_STACK is executable ($stack)"
  fi
}

check_headers "$binary" "$binary"

if [[ $relocations == packed ]]; then
  "$readelf" -dW "$binary" | grep -q '(RELR)' || fail "$binary: no RELR entry in the dynamic section (linked without -z pack-relative-relocs)"
  # The linker packs every relative relocation of an aligned word; an odd one stays plain.
  aligned='[048c]$'
  [[ $("$readelf" -hW "$binary") != *'Class:'*ELF64* ]] || aligned='[08]$'
  plain=$("$readelf" -rW "$binary" | awk -v aligned="$aligned" '$3 ~ /_RELATIVE$/ && $3 !~ /_IRELATIVE$/ && $1 ~ aligned { n++ } END { print n + 0 }')
  ((plain == 0)) || fail "$binary: $plain aligned relative relocations are not packed"
fi

# mips_protected: the functions of wirepeek's that load __stack_chk_fail's address into t9, which is how
# MIPS code calls it (ld or lw t9,OFFSET(gp); jalr t9), the call itself unnamed in the disassembly: the
# offsets from _gp of the GOT's words that hold that address, read in the binary's word size and byte
# order.
mips_protected() {
  local fail gp class data got width=4 i j word
  local -a bytes=() offsets=()
  fail=$("$readelf" -sW "$binary" | awk '$8 == "__stack_chk_fail" { print $2; exit }')
  gp=$("$readelf" -sW "$binary" | awk '$8 == "_gp" { print $2; exit }')
  class=$("$readelf" -h "$binary" | awk -F: '$1 ~ /^ *Class$/ { gsub(/ /, "", $2); print $2 }')
  data=$("$readelf" -h "$binary" | awk -F: '$1 ~ /^ *Data$/ { print $2 }')
  got=$("$readelf" -SW "$binary" | sed -n 's/^ *\[ *[0-9]*\] \.got  *[A-Z]*  *\([0-9a-f]*\) .*/\1/p')
  [[ -n $fail && -n $gp && -n $got ]] || { echo 0; return; }
  [[ $class == ELF64 ]] && width=8
  read -ra bytes < <("$readelf" -x .got "$binary" |
    awk '$1 ~ /^0x/ { for (i = 2; i <= 5 && i <= NF; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i } END { print "" }' |
    sed 's/../& /g')
  for ((i = 0; i + width <= ${#bytes[@]}; i += width)); do
    word=""
    for ((j = 0; j < width; j++)); do
      if [[ $data == *little* ]]; then word=${bytes[i + j]}$word; else word+=${bytes[i + j]}; fi
    done
    ((16#$word == 16#$fail)) && offsets+=($((16#$got + i - 16#$gp)))
  done
  ((${#offsets[@]} > 0)) || { echo 0; return; }
  "$objdump" -d -C --no-show-raw-insn "$binary" |
    awk -v offsets="${offsets[*]}" 'BEGIN { k = split(offsets, o, " "); for (i = 1; i <= k; i++) slot["t9," o[i] "(gp)"] = 1 }
      /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
      ($2 == "ld" || $2 == "lw") && ($3 in slot) && (fn ~ /<wirepeek::/ || fn ~ /<main>:$/) { n[fn]++ }
      END { print length(n) }'
}

# Functions of the command's own that call the failure handler; a dynamic build calls it through the PLT,
# POWER's at its local entry point (+0x8), MIPS's through the GOT.
machine=$("$readelf" -h "$binary" | awk -F: '$1 ~ /^ *Machine$/ { sub(/^ +/, "", $2); print $2 }')
if [[ $machine == MIPS* ]]; then
  protected=$(mips_protected)
else
  protected=$("$objdump" -d -C --no-show-raw-insn "$binary" |
    awk '/^[0-9a-f]+ <.*>:$/ { fn = $0; next }
         /<__stack_chk_fail(_local)?(@plt)?(\+0x[0-9a-f]+)?>$/ && (fn ~ /<wirepeek::/ || fn ~ /<main>:$/) { n[fn]++ }
         END { print length(n) }')
fi
if ((protected == 0)); then
  fail "$binary: no function of wirepeek's calls __stack_chk_fail (built without the stack protector)"
else
  echo "$binary: $protected of wirepeek's functions call __stack_chk_fail"
fi

finish
