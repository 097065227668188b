# Placeholder until the version block generator lands: an empty block, which
# the reader reports as missing.
file(WRITE ${OUT}.tmp "// Generated; do not edit.\n#include <cstddef>\nnamespace fw {\nextern const unsigned char version_resource[];\nextern const std::size_t version_resource_size;\nconst unsigned char version_resource[] = {0};\nconst std::size_t version_resource_size = 0;\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
