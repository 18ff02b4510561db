# The installer's pictures are drawn at build time by qm-artwork
# (tools/artwork/qm_artwork.cpp) and embedded as resources. This file is read
# before resources/ is configured, so the resource table knows the pictures.
set(QM_ARTWORK_DIR ${CMAKE_BINARY_DIR}/artwork)
set(QM_ARTWORK_BITMAPS
  132 133 138 139 140 142 143 144 146 147 148 149 150 151
  157 158 159 160 165 166 167 168 169 170 171
  174 175 176 177 178 179 180 182 183 184 185 187 188 190 191 192)
set(QM_ARTWORK_ICONS 107)
set(QM_ARTWORK_FILES "")
foreach(id IN LISTS QM_ARTWORK_BITMAPS)
  list(APPEND QM_ARTWORK_FILES ${QM_ARTWORK_DIR}/bitmap_${id}.png ${QM_ARTWORK_DIR}/bitmap_${id}@2x.png)
  set_property(GLOBAL APPEND PROPERTY QM_GENERATED_RESOURCES "BITMAP ${id} ${QM_ARTWORK_DIR}/bitmap_${id}.png")
  # The same picture drawn for screens of twice the density.
  set_property(GLOBAL APPEND PROPERTY QM_GENERATED_RESOURCES "BITMAP2X ${id} ${QM_ARTWORK_DIR}/bitmap_${id}@2x.png")
endforeach()
foreach(id IN LISTS QM_ARTWORK_ICONS)
  list(APPEND QM_ARTWORK_FILES ${QM_ARTWORK_DIR}/icon_${id}.png)
  set_property(GLOBAL APPEND PROPERTY QM_GENERATED_RESOURCES "ICON ${id} ${QM_ARTWORK_DIR}/icon_${id}.png")
endforeach()
