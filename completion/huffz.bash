# SPDX-License-Identifier: MIT
# bash completion for huffz: options, and the files each mode takes: archives
# (FILE.huf, or the suffix given with -S) to restore, test or list; files
# that are not archives yet to compress; anything for --tree and -o. Long
# options are known by any start that is theirs alone, as huffz knows them.
_huffz() {
  local cur prev words cword
  _init_completion -n = || return

  case $prev in
    -o | --o*)
      _filedir
      return
      ;;
    -T | --th*)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "$cur"))
      return
      ;;
    -S | --su* | --m*)
      return
      ;;
  esac
  case $cur in
    --th*=*)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "${cur#*=}"))
      return
      ;;
    --o*=*)
      cur=${cur#*=}
      _filedir
      return
      ;;
    --su*=* | --m*=*)
      return
      ;;
    -*)
      COMPREPLY=($(compgen -W "-d --decompress -c --stdout -o --output= -t --test -l --list --tree -k --keep
        --rm -f --force -r --recursive -S --suffix= --max-size= --no-sparse -q --quiet -v --verbose -T --threads=
        -1 -2 -3 -4 -5 -6 -7 -8 -9 --fast --best -h --help -V --version" -- "$cur"))
      [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
      return
      ;;
  esac

  # What the mode takes, and the suffix archives have.
  local w i mode=compress suffix=.huf
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    [[ $w == -- ]] && break
    case $w in
      --d* | --u* | --te* | --l*) mode=archives ;;
      --tr*) mode=any ;;
      --su*=*) suffix=${w#*=} ;;
      --su* | -S) suffix=${words[i + 1]} ;;
      --*) ;;
      -*S)
        suffix=${words[i + 1]}
        [[ $w == -*[dtl]* ]] && mode=archives
        ;;
      -*[dtl]*) mode=archives ;;
    esac
  done
  case $mode in
    archives)
      # Folders too, to reach the archives in them.
      _filedir
      local kept=() f
      for f in "${COMPREPLY[@]}"; do
        [[ -d $f || $f == *"$suffix" ]] && kept+=("$f")
      done
      COMPREPLY=("${kept[@]}")
      ;;
    compress)
      _filedir
      local kept=() f
      for f in "${COMPREPLY[@]}"; do
        [[ -d $f || $f != *"$suffix" ]] && kept+=("$f")
      done
      COMPREPLY=("${kept[@]}")
      ;;
    *)
      _filedir
      ;;
  esac
}
complete -F _huffz huffz
