# Writes the scoring model's JSON text into a C++ source, as one string. Pieces stay under the
# length a compiler must accept for one literal; adjacent literals are joined.
file(READ "${INPUT}" text)
string(LENGTH "${text}" length)
set(out "// Generated from scoring-model.json; do not edit.\nnamespace kestrune::server {\nextern const char* const builtInScoringModel;\nconst char* const builtInScoringModel =\n")
set(at 0)
while(at LESS length)
  string(SUBSTRING "${text}" ${at} 8000 piece)
  string(APPEND out "R\"kestrune(${piece})kestrune\"\n")
  math(EXPR at "${at} + 8000")
endwhile()
string(APPEND out "\"\";\n}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
