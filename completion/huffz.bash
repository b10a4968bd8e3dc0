# SPDX-License-Identifier: MIT
# bash completion for huffz: options, and the files each mode takes (archives
# for -d, -t, -l; anything else to compress).
_huffz() {
  local cur prev words cword
  _init_completion -n = || return

  case $prev in
    -o | --output)
      _filedir
      return
      ;;
    -T | --threads)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "$cur"))
      return
      ;;
  esac
  case $cur in
    --threads=*)
      COMPREPLY=($(compgen -W "0 1 2 4 8" -- "${cur#*=}"))
      return
      ;;
    --output=*)
      cur=${cur#*=}
      _filedir
      return
      ;;
    -*)
      COMPREPLY=($(compgen -W "-d --decompress -c --stdout -o --output= -t --test -l --list --tree -k --keep
        --rm -f --force -q --quiet -v --verbose -T --threads= -h --help -V --version" -- "$cur"))
      [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
      return
      ;;
  esac

  # Archives when restoring, testing or listing; otherwise any file.
  local w archives=""
  for w in "${words[@]:1:cword-1}"; do
    [[ $w == -- ]] && break
    case $w in
      --decompress | --uncompress | --test | --list) archives=1 ;;
      --*) ;;
      -*[dtl]*) archives=1 ;;
    esac
  done
  if [[ -n $archives ]]; then
    _filedir huf
  else
    _filedir
  fi
}
complete -F _huffz huffz
