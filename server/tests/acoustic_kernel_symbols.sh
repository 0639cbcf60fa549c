#!/usr/bin/env bash
# The AVX2 build of the forward pass defines no symbol that another file could also define (a
# library template, an Eigen template under its own name): the linker could otherwise keep the
# AVX2 copy for everyone, and a processor without AVX2 would stop on it. Only its entry point,
# the renamed Eigen's templates and the exception personality's reference may be global.
# Usage: acoustic_kernel_symbols.sh OBJECT…
set -uo pipefail
status=0
for object in "$@"; do
  shared="$(nm -C --defined-only -g "$object" | cut -d' ' -f3- |
    grep -v -E '^(kestrune::server::avx2::runWav2vec2\(|kestrune_eigen_avx2::|guard variable for kestrune_eigen_avx2::|(void|bool|float|long|int) kestrune_eigen_avx2::|DW\.ref\.__gxx_personality_v0$)')"
  if [[ -n $shared ]]; then
    echo "$object defines symbols that other files may define too:"
    echo "$shared"
    status=1
  fi
  if ! nm -C --defined-only -g "$object" | grep -q 'kestrune::server::avx2::runWav2vec2('; then
    echo "$object lacks kestrune::server::avx2::runWav2vec2"
    status=1
  fi
done
((status == 0)) && echo "acoustic_kernel_symbols: the AVX2 forward pass shares no symbol"
exit $status
