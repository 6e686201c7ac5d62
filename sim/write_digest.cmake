# cmake -DINPUT=file -DOUTPUT=digest-file -P write_digest.cmake
file(SHA256 "${INPUT}" digest)
file(WRITE "${OUTPUT}" "${digest}\n")
