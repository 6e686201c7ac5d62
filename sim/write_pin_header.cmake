# cmake -DINPUT=tool -DOUTPUT=header -P write_pin_header.cmake
# A header pinning INPUT as the Linux App Store tool, for a test build of the packaged program.
file(SHA256 "${INPUT}" digest)
file(WRITE "${OUTPUT}" "#define TARVISK_IPATOOL_SHA256_LINUX \"${digest}\"\n")
