# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for tessary-compose: options, format and mode names, job and photo files.

_tessary_compose() {
    local cur prev words cword
    _init_completion || return

    # The photo types Tessary decodes; _filedir also offers their upper-case spelling.
    local photos='jpg|jpeg|jpe|tif|tiff|png|heic|heif|webp|dng|cr2|cr3|crw|nef|nrw|arw|sr2|srf'
    photos+='|raf|orf|rw2|rw|pef|x3f|mrw|dcr|kdc|srw|3fr|iiq|erf|mef|mos'
    case $prev in
    --format)
        mapfile -t COMPREPLY < <(compgen -W 'tiff dng jpeg' -- "$cur")
        return
        ;;
    --white-edges)
        mapfile -t COMPREPLY < <(compgen -W 'off nearby reference' -- "$cur")
        return
        ;;
    --mode)
        mapfile -t COMPREPLY < <(compgen -W 'mean median clipped lighten darken focus fuse hdr' \
            -- "$cur")
        return
        ;;
    --align)
        # The model is optional: a photo may follow at once.
        _filedir "$photos|json"
        mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W 'similarity homography' -- "$cur")
        return
        ;;
    --reference | --opacity | --kappa)
        return
        ;;
    --job)
        _filedir
        return
        ;;
    --out)
        _filedir 'tif|tiff|dng|jpg|jpeg'
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--job --format --white-edges --reference
            --reference-in-blend --align --mode --kappa --match-exposure --opacity --out --replace
            --help --version --' -- "$cur")
        return
    fi
    _filedir "$photos|json"
}
complete -F _tessary_compose tessary-compose
