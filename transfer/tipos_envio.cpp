#include "transfer/tipos_envio.h"

// The key is bound as text wide enough for any key and compared on the server exactly as a
// quoted literal of the connection (character set NONE) compares: trailing blanks do not
// count, a key longer than the column matches no row instead of failing the statement, and
// a document id given as text is converted to the column's type.
#define CLAVE "CAST(? AS VARCHAR(32765) CHARACTER SET NONE)"

const std::array<TipoEnvio, 9>& tiposEnvio()
{
    static const std::array<TipoEnvio, 9> tipos = {{
        {"TERCEROS", "select terc_nit, terc_obs from terceros where terc_obs is not null", false,
         "SELECT * FROM TERCEROS WHERE TERC_NIT = " CLAVE, 6, "TERCEROS", "TERC_NIT", "TERC_OBS"},
        {"CLIENTES", "select terc_nit, clie_fecha from clientes ", false,
         "SELECT * FROM CLIENTES WHERE TERC_NIT = " CLAVE, 14, "CLIENTES", "TERC_NIT", "CLIE_FECHA"},
        {"ARTICULOS", "select arti_cod, arti_obs from articulo where arti_obs is not null", false,
         "SELECT * FROM ARTICULO WHERE ARTI_COD = " CLAVE, 17, "ARTICULO", "ARTI_COD", "ARTI_OBS"},
        {"FACTURAS", "select fact_id, fact_obs from facturas where fact_obs is not null and fact_id > ?", true,
         "SELECT * FROM FACTURAS WHERE FACT_ID = " CLAVE, 36, "FACTURAS", "FACT_ID", "FACT_OBS"},
        {"RECIBOS", "select reca_id, reca_obs from recibos_caja where reca_obs is not null and reca_id > ?", true,
         "SELECT * FROM RECIBOS_CAJA WHERE RECA_ID = " CLAVE, 12, "RECIBOS_CAJA", "RECA_ID", "RECA_OBS"},
        {"EGRESOS", "select egre_id, egre_obs from egresos where egre_obs is not null and egre_id > ?", true,
         "SELECT * FROM EGRESOS WHERE EGRE_ID = " CLAVE, 11, "EGRESOS", "EGRE_ID", "EGRE_OBS"},
        {"DEVOLUCIONES",
         "select DEVT_id, DEVT_obs from DEVOLUCIONES_VENTAS where DEVT_obs is not null and devt_id > ?", true,
         "SELECT * FROM DEVOLUCIONES_VENTAS WHERE DEVT_id = " CLAVE, 8, "DEVOLUCIONES_VENTAS", "DEVT_ID",
         "DEVT_OBS"},
        {"NOTAS DB CLIENTE",
         "select NDCL_id, NDCL_obs from NOTAS_DEBITO_CLIENTES where NDCL_obs is not null and ndcl_id > ?", true,
         "SELECT * FROM NOTAS_DEBITO_CLIENTES WHERE NDCL_id = " CLAVE, 20, "NOTAS_DEBITO_CLIENTES", "NDCL_ID",
         "NDCL_OBS"},
        {"NOTAS CR CLIENTE",
         "select NCCL_id, NCCL_obs from NOTAS_CREDITO_CLIENTES where NCCL_obs is not null and nccl_id > ?", true,
         "SELECT * FROM NOTAS_CREDITO_CLIENTES WHERE NCCL_id = " CLAVE, 16, "NOTAS_CREDITO_CLIENTES", "NCCL_ID",
         "NCCL_OBS"},
    }};
    return tipos;
}

#undef CLAVE

std::string consultaOrigen(const TipoEnvio& t, bool conHasta)
{
    std::string sql = t.origen;
    // The document kinds' queries end in their lower bound: the upper one joins it.
    if (conHasta && t.usaDesde)
        sql += std::string(" and ") + t.columnaClave + " <= ?";
    return sql;
}
