// The forward pass built for AVX2 with FMA (see CMakeLists.txt), run only where the processor has
// them. Eigen's namespace is renamed here, so that none of its templates built for AVX2 can stand
// in for the baseline build's at link time; the forward pass makes no other library template
// (tst_acoustic_model's symbol check holds both to that).
#define KESTRUNE_FORWARD_VARIANT avx2
#define Eigen kestrune_eigen_avx2
#include "acoustic/wav2vec2_forward.cpp"
